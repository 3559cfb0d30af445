/*
 * Writes a value as JSON text, on one line or indented. The compact walk is a template over its
 * sink, so one recursion either appends to a string or merely counts bytes, and the count matches
 * the text as long as the replacement callback answers alike both times. Indented text has a walk
 * of its own, without sorting or replacement, but shares the string and scalar writers.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json.hpp"

namespace json {

// Moves the decimal point through the shortest digits: 123.45 gives digits 12345 and exponent 2,
// so point is 3. A point from 1 to 16 is written plainly, one from -4 to 0 with leading zeros,
// anything else with an exponent.
std::string format_number(double d) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(d)) return "null";
  // Shortest round-trip digits in scientific form, e.g. "1.2345e+02".
  std::array<char, 32> buf{};
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  if (ec != std::errc{}) std::abort();  // 32 bytes always suffice
  const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

  const bool negative = sci.front() == '-';
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  // to_chars writes no terminator; atoi stops at the zeros the buffer was filled with. It also
  // takes the plus sign of "e+02".
  const int exponent = std::atoi(sci.data() + e + 1);
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point

  std::string out = negative ? "-" : "";
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      // Keeps a whole double from reading as an integer: 100 has n = 1 and point = 3, which gives
      // "100.0". Zero becomes "0.0".
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    out += "0.";
    // 0.00012 has exponent -4 and point -3, hence three zeros before the digits 12.
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // Drops the plus sign and padding of to_chars: "1e+16" becomes "1e16", "1e-06" becomes "1e-6".
    out += std::to_string(exponent);
  }
  return out;
}

namespace {

// Counts what would be written, for room made ahead.
struct Counter {
  std::size_t size = 0;
  Counter& operator+=(char /*c*/) {
    ++size;
    return *this;
  }
  // String literals and std::string convert to this view, so the writers can use += alike on both
  // sinks.
  Counter& operator+=(std::string_view s) {
    size += s.size();
    return *this;
  }
};

// Quotes and escapes s without validating it: bytes from 0x20 up, other than the quote and the
// backslash, pass through unchanged, UTF-8 sequences included.
template <class Out>
void write_string(Out& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Containers must be handled by the caller; one that gets here aborts.
template <class Out>
void write_scalar(Out& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "null";
      break;
    case Value::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::number:
      // Integers are tried first because a double would lose digits beyond 2^53. The unsigned form
      // catches what exceeds int64, such as 18446744073709551615.
      if (auto i = v.as_int64()) {
        out += std::to_string(*i);
      } else if (auto u = v.as_uint64()) {
        out += std::to_string(*u);
      } else {
        out += format_number(v.as_number());
      }
      break;
    case Value::Kind::string:
      write_string(out, v.as_string());
      break;
    default:
      std::abort();
  }
}

// The pointers refer into v, which must outlive them. Sorting moves only the pointers, by the
// bytes of the keys, so "B" comes before "a".
std::vector<const Member*> ordered(const Value& v, KeyOrder order) {
  std::vector<const Member*> members;
  members.reserve(v.members().size());
  for (const Member& m : v.members())
    members.push_back(&m);
  if (order == KeyOrder::sorted) {
    std::ranges::sort(members, {}, [](const Member* m) -> std::string_view { return m->first; });
  }
  return members;
}

template <class Out>
void write_compact_to(Out& out, const Value& v, KeyOrder order, const Replace* replace) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Value& item : v.items()) {
      if (!first) out += ',';
      first = false;
      write_compact_to(out, item, order, replace);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const Member* m : ordered(v, order)) {
      if (!first) out += ',';
      first = false;
      write_string(out, m->first);
      out += ':';
      write_compact_to(out, m->second, order, replace);
    }
    out += '}';
  } else if (replace != nullptr && v.is_string()) {
    // An empty optional keeps the original text, while an empty view writes "". The replacement is
    // escaped like any other string; keys are not offered for replacement.
    const std::optional<std::string_view> instead = (*replace)(v.as_string());
    write_string(out, instead ? *instead : v.as_string());
  } else {
    write_scalar(out, v);
  }
}

// The caller has already indented the line or written the key, so only the lines after the first
// are indented here, two spaces a level.
void write_indented_to(std::string& out, const Value& v, std::size_t depth) {
  const auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
  if (v.is_array() && !v.items().empty()) {
    out += "[\n";
    bool first = true;
    for (const Value& item : v.items()) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      write_indented_to(out, item, depth + 1);
    }
    out += '\n';
    indent(depth);
    out += ']';
  } else if (v.is_object() && !v.members().empty()) {
    out += "{\n";
    bool first = true;
    for (const Member& m : v.members()) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      write_string(out, m.first);
      out += ": ";
      write_indented_to(out, m.second, depth + 1);
    }
    out += '\n';
    indent(depth);
    out += '}';
  } else if (v.is_array()) {
    out += "[]";
  } else if (v.is_object()) {
    out += "{}";
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

std::string write_compact(const Value& value, KeyOrder order) {
  std::string out;
  write_compact_to(out, value, order, nullptr);
  return out;
}

// Adds to what out already holds; a null replace leaves strings as they are.
void append_compact(std::string& out, const Value& value, KeyOrder order, const Replace* replace) {
  write_compact_to(out, value, order, replace);
}

std::size_t compact_size(const Value& value, KeyOrder order, const Replace* replace) {
  Counter counter;
  write_compact_to(counter, value, order, replace);
  return counter.size;
}

std::string write_compact(const Value& value, KeyOrder order, const Replace& replace) {
  std::string out;
  write_compact_to(out, value, order, &replace);
  return out;
}

std::string write_indented(const Value& value) {
  std::string out;
  write_indented_to(out, value, 0);
  return out;
}

}  // namespace json
