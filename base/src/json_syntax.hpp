// Wording of the reader's syntax errors. It keeps the descriptions of
// nlohmann-json, which read the program's documents first, so that messages
// users and tests know stay the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json::syntax {

// What the reader found, or expected, where a document goes wrong.
enum class Token : std::uint8_t {
  none,  // nothing expected: the message has no "; expected ..." part
  literal_true,
  literal_false,
  literal_null,
  string,
  number,
  begin_array,
  begin_object,
  end_array,
  end_object,
  name_separator,
  value_separator,
  end_of_input,
  literal_or_value,
};

std::string_view name(Token token);

// e.g. "invalid string: control character U+000A (LF) must be escaped to
// \u000A or \n", for a byte below 0x20.
std::string_view control_character(unsigned char c);

// Bytes read as a message quotes them: control characters as <U+000A>.
std::string quote(std::string_view read);

// "syntax error while parsing <context> - <what>[; expected <expected>]".
std::string message(std::string_view context, std::string_view what, Token expected);

}  // namespace json::syntax
