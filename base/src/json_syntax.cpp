/*
 * Builds the text of the reader's syntax errors. message() joins a fixed opening, a context, a
 * description and, through name(), the token that was expected. control_character() supplies
 * ready-made descriptions and quote() makes raw input printable; message() inserts its arguments
 * as they come, so any quoting has to happen before the call. Nothing here keeps state, and the
 * views from name() and control_character() point at string literals, so they stay valid for the
 * whole run.
 */
#include "json_syntax.hpp"

#include <array>

namespace json::syntax {

std::string_view name(Token token) {
  switch (token) {
    case Token::none:
      return "<uninitialized>";
    case Token::literal_true:
      return "true literal";
    case Token::literal_false:
      return "false literal";
    case Token::literal_null:
      return "null literal";
    case Token::string:
      return "string literal";
    case Token::number:
      return "number literal";
    case Token::begin_array:
      return "'['";
    case Token::begin_object:
      return "'{'";
    case Token::end_array:
      return "']'";
    case Token::end_object:
      return "'}'";
    case Token::name_separator:
      return "':'";
    case Token::value_separator:
      return "','";
    case Token::end_of_input:
      return "end of input";
    case Token::literal_or_value:
      return "'[', '{', or a literal";
  }
  // Reached only by a value outside the cases above, such as one made by a cast. With no default
  // label, compilers can warn when a new Token lacks a case.
  return "unknown token";
}

std::string_view control_character(unsigned char c) {
  // The byte itself is the index, so entries must stay in code point order without gaps: 0x0A
  // picks the eleventh. Leaving out the last one would still compile and yield an empty message.
  static constexpr std::array<std::string_view, 0x20> messages = {
      "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
      "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
      "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
      "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
      "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
      "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
      "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
      "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
      "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
      "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
      "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
      "invalid string: control character U+000B (VT) must be escaped to \\u000B",
      "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
      "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
      "invalid string: control character U+000E (SO) must be escaped to \\u000E",
      "invalid string: control character U+000F (SI) must be escaped to \\u000F",
      "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
      "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
      "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
      "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
      "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
      "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
      "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
      "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
      "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
      "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
      "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
      "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
      "invalid string: control character U+001C (FS) must be escaped to \\u001C",
      "invalid string: control character U+001D (GS) must be escaped to \\u001D",
      "invalid string: control character U+001E (RS) must be escaped to \\u001E",
      "invalid string: control character U+001F (US) must be escaped to \\u001F",
  };
  // Keeps 0x20 and above from indexing past the table.
  if (c >= messages.size()) return "invalid string: control character";
  return messages[c];
}

std::string quote(std::string_view read) {
  std::string out;
  out.reserve(read.size());
  for (const char c : read) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test below and
    // index hex out of range. As unsigned it is 195 and gets copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1f) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "<U+00";
      // High digit, then low digit: 0x1B gives 1 and B, so <U+001B>.
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
      out += '>';
    } else {
      out += c;
    }
  }
  return out;
}

std::string message(std::string_view context, std::string_view what, Token expected) {
  std::string m = "syntax error while parsing ";
  m += context;
  m += " - ";
  m += what;
  // Token::none drops the whole suffix; with end_array the message ends in "; expected ']'".
  if (expected != Token::none) {
    m += "; expected ";
    m += name(expected);
  }
  return m;
}

}  // namespace json::syntax
