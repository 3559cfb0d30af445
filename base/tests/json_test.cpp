/*
 * Checks a JSON library from text to tree and back: parsing with line and column positions, error
 * messages, typed field reads, compact and indented writing, and the ownership of trees that are
 * moved, copied and grown. A typical test parses a literal text, asserts that this worked, and
 * compares values, positions or rewritten text with literal expectations; refusals go through a
 * helper that turns the result into one string. Positions are one-based and belong to the exact
 * literal, so adding or removing a character in a text shifts the columns expected after it. The
 * tests share no mutable state and can run in any order.
 */
#include "base/json.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// Drops the value and keeps only the error, so reads of different types end in one return type.
// StrictTypes needs this to hold lambdas reading double, string or bool in a single table of
// function pointers.
template <class T>
std::expected<void, json::Error> err(const std::expected<T, json::Error>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// Parses with default options and reduces the result to a string. An unexpected success yields
// "(parsed)", which matches none of the expected messages, so the comparison fails with readable
// output instead of reading the error of a result that has none.
std::string parse_error(std::string_view text) {
  auto v = json::parse(text);
  if (v) return "(parsed)";
  return v.error().message;
}

TEST(JsonParse, ReadsEveryKindWithPositions) {
  // End positions have to be asked for; without the option the end_position check below would see
  // a default Position.
  auto v = json::parse(
      "{\n  \"a\": [1, -2, 3.5, 18446744073709551615],\n  \"b\": \"x\\u00e9\",\n"
      "  \"c\": true, \"d\": null\n}",
      {.end_positions = true});
  // ASSERT rather than EXPECT, because the lines below dereference v and that needs a successful
  // parse.
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_TRUE(v->is_object());
  EXPECT_EQ(v->position(), (json::Position{1, 1}));
  EXPECT_EQ(v->end_position(), (json::Position{5, 1}));

  const json::Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items().size(), 4U);
  EXPECT_EQ(a->position(), (json::Position{2, 8}));
  EXPECT_EQ(a->items()[0].as_int64(), 1);
  EXPECT_EQ(a->items()[1].as_int64(), -2);
  // A negative number starts at its minus sign: after the bracket at 8 come 1, a comma and a
  // space, which puts the sign at 12.
  EXPECT_EQ(a->items()[1].position(), (json::Position{2, 12}));
  EXPECT_EQ(a->items()[2].as_number(), 3.5);
  // A literal with a fraction has no integer form, so as_int64 is empty here rather than truncated
  // to 3.
  EXPECT_FALSE(a->items()[2].as_int64());
  EXPECT_EQ(a->items()[2].position(), (json::Position{2, 16}));
  // The largest unsigned 64-bit value survives exactly through as_uint64, while as_int64 must come
  // back empty instead of wrapping to -1.
  EXPECT_EQ(a->items()[3].as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(a->items()[3].as_int64());

  // The escape for U+00E9 is decoded to its two UTF-8 bytes.
  EXPECT_EQ(v->find("b")->as_string(), "x\xc3\xa9");
  EXPECT_EQ(v->find("b")->position(), (json::Position{3, 8}));
  EXPECT_TRUE(v->find("c")->as_bool());
  EXPECT_EQ(v->find("d")->position(), (json::Position{4, 19}));
  EXPECT_TRUE(v->find("d")->is_null());
  // Looking up an absent key gives a null pointer, not an error, so callers have to test the
  // result before using it.
  EXPECT_EQ(v->find("e"), nullptr);

  // Members keep document order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : v->members())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(JsonParse, RefusesWithLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A duplicate is reported at the opening quote of the second key, even when both values are
  // equal: in the nested case the first k starts at column 8 and the second at 16. Running out of
  // text is reported one past the last character, so the five characters of the unclosed array
  // give column 6 and empty text gives column 1.
  const Case cases[] = {
      {"{\"a\": 1,\n \"b\": 2,\n \"a\": 3}", "duplicate field `a` at line 3 column 2"},
      {R"({"o": {"k": 1, "k": 1}})", "duplicate field `k` at line 1 column 16"},
      {"{\"a\": 1} x", "at line 1 column 10"},
      {"{\"a\": 1}\n\n  ]", "at line 3 column 3"},
      {"{\"a\": tru}", "at line 1 column 10"},
      {"[1, 2", "expected ']' at line 1 column 6"},
      {"", "at line 1 column 1"},
      {"{\"a\": 1e400}", "number overflow"},
      {"\"\xff\"", "at line 1 column 2"},
      {"{'a': 1}", "at line 1 column 2"},
      {"[1,]", "at line 1 column 4"},
  };
  for (const Case& c : cases) {
    // Only a part of the message is matched here, mainly its position; DescribesSyntaxErrorsInFull
    // compares whole messages.
    EXPECT_THAT(parse_error(c.text), HasSubstr(c.message)) << c.text;
  }
  // The reader's own description stays in the message.
  EXPECT_THAT(parse_error("{\"a\": tru}"), HasSubstr("invalid literal"));
  EXPECT_THAT(parse_error("{\"a\": 1} x"), HasSubstr("expected end of input"));
}

// Large objects and long texts take other paths (a key set, the running line
// count); they must report the same things.
TEST(JsonParse, LargeDocumentsKeepDuplicatesAndPositions) {
  std::string text = "{\n";
  for (int i = 0; i < 1000; ++i)
    text += "  \"k" + std::to_string(i) + "\": [" + std::to_string(i) + "],\n";
  text += "  \"last\": true\n}";
  auto v = json::parse(text, {.end_positions = true});
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->members().size(), 1001U);
  // The key's quote is at column 3, its four characters fill 4 to 7, and the closing quote, colon
  // and space bring the bracket to 11 and the number inside it to 12.
  EXPECT_EQ(v->find("k999")->position(), (json::Position{1001, 11}));
  EXPECT_EQ(v->find("k999")->items()[0].position(), (json::Position{1001, 12}));
  EXPECT_EQ(v->find("last")->position(), (json::Position{1002, 11}));
  EXPECT_EQ(v->end_position(), (json::Position{1003, 1}));

  std::string dup = text;
  // The new line goes in front of "last" and takes over its line number, 1002. The search text
  // includes the two-space indent, so the insertion falls at the start of a line and the repeated
  // key's quote is at column 3.
  dup.insert(dup.rfind("  \"last\""), "  \"k17\": 0,\n");
  EXPECT_THAT(parse_error(dup), HasSubstr("duplicate field `k17` at line 1002 column 3"));
  dup = text;
  dup.insert(dup.find("  \"k20\""), "  \"k3\": 0,\n");  // found before the set exists
  EXPECT_THAT(parse_error(dup), HasSubstr("duplicate field `k3` at line 22 column 3"));
}

TEST(JsonParse, SameKeysInDifferentObjectsAreFine) {
  // The duplicate check is per object: "a" appears in two siblings and again in an object nested
  // inside the second, and none of these collide.
  auto v = json::parse(R"([{"a": 1}, {"a": 2, "b": {"a": 3}}])");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->items()[1].find("b")->find("a")->as_int64(), 3);
}

// Children of all open containers share scratch space until their container
// closes; each must land in its own parent, in order, with its own end.
TEST(JsonParse, NestedContainersKeepTheirChildren) {
  // The text mixes empty, scalar and nested children at several depths, so a child attached to the
  // wrong parent or in the wrong order changes the tree compared below.
  auto v = json::parse(
      "[{\"a\": [1, {\"b\": []}], \"c\": {}},\n"
      " [[2], [3, [4]]], \"s\", {\"d\": {\"e\": [5, 6]}, \"f\": 7}]",
      {.end_positions = true});
  ASSERT_TRUE(v) << v.error().message;
  using json::Value;
  Value expected = Value::array(
      {Value::object({{"a", Value::array({1, Value::object({{"b", Value::array()}})})},
                      {"c", Value::object()}}),
       Value::array({Value::array({2}), Value::array({3, Value::array({4})})}), "s",
       Value::object({{"d", Value::object({{"e", Value::array({5, 6})}})}, {"f", 7}})});
  // The expected tree is built in code and knows nothing of the text's columns, so equality covers
  // contents alone. Positions need the separate checks that follow.
  EXPECT_EQ(*v, expected);

  EXPECT_EQ(v->end_position(), (json::Position{2, 52}));
  const Value& first = v->items()[0];
  EXPECT_EQ(first.end_position(), (json::Position{1, 31}));
  EXPECT_EQ(first.find("a")->end_position(), (json::Position{1, 21}));
  EXPECT_EQ(first.find("a")->items()[1].position(), (json::Position{1, 12}));
  EXPECT_EQ(first.find("a")->items()[1].end_position(), (json::Position{1, 20}));
  EXPECT_EQ(first.find("c")->position(), (json::Position{1, 29}));
  EXPECT_EQ(first.find("c")->end_position(), (json::Position{1, 30}));
  const Value& second = v->items()[1];
  EXPECT_EQ(second.items()[1].items()[1].position(), (json::Position{2, 12}));
  EXPECT_EQ(second.items()[1].items()[1].end_position(), (json::Position{2, 14}));
  EXPECT_EQ(v->items()[3].find("f")->position(), (json::Position{2, 50}));
  // Only containers have an end; copies keep both positions.
  EXPECT_EQ(v->items()[2].end_position(), (json::Position{}));
  const Value copy = second;
  EXPECT_EQ(copy.position(), (json::Position{2, 2}));
  EXPECT_EQ(copy.end_position(), (json::Position{2, 16}));

  // Deep alternating nesting, closed in the same order.
  std::string deep;
  std::string close;
  // Each round opens two levels, an object and the array inside it, so half of max_depth rounds
  // nest as deep as the parser allows. The closers put the array's bracket first because the array
  // is the inner one.
  for (std::size_t i = 0; i < json::max_depth / 2; ++i) {
    deep += "{\"k\": [" + std::to_string(i) + ", ";
    close.insert(0, "]}");
  }
  auto d = json::parse(deep + "true" + close);
  ASSERT_TRUE(d) << d.error().message;
  const Value* at = &*d;
  // Walks down one object and one array per round. The number stored first in each list names its
  // level, so a list attached at the wrong depth shows up as a wrong index; the second item leads
  // on, and after the last round it is the innermost true.
  for (std::size_t i = 0; i < json::max_depth / 2; ++i) {
    ASSERT_TRUE(at->is_object());
    ASSERT_EQ(at->members().size(), 1U);
    const Value& list = *at->find("k");
    ASSERT_EQ(list.items().size(), 2U);
    EXPECT_EQ(list.items()[0].as_int64(), static_cast<std::int64_t>(i));
    at = &list.items()[1];
  }
  EXPECT_TRUE(at->as_bool());
}

TEST(JsonParse, LimitsNesting) {
  // Checks both sides of the limit: max_depth brackets parse, one more is refused. With one
  // bracket per column, the 257th bracket is the one that goes over and is reported at column 257.
  const std::string deep_ok(json::max_depth, '[');
  EXPECT_TRUE(json::parse(deep_ok + std::string(json::max_depth, ']')));
  const std::string too_deep(json::max_depth + 1, '[');
  EXPECT_THAT(parse_error(too_deep + std::string(json::max_depth + 1, ']')),
              HasSubstr("nested deeper than 256 levels at line 1 column 257"));
}

// The reader's own words, which users and scripts have seen before: each
// context of the grammar, a malformed token and a misplaced one.
TEST(JsonParse, DescribesSyntaxErrorsInFull) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A misplaced but well-formed token is reported at its last character: in "[1 23]" the number
  // fills columns 4 and 5 and the message says 5. A malformed one is reported at the character
  // that broke it. The quoted "last read" text may begin before the bad token, as where it goes
  // back to the string "a" and shows the newline as <U+000A>. Columns count bytes, so the wrong
  // second byte of a UTF-8 sequence has a column of its own.
  const Case cases[] = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1 column 1"},
      {"tru",
       "syntax error while parsing value - invalid literal; last read: 'tru' at line 1 "
       "column 4"},
      {"[1 23]",
       "syntax error while parsing array - unexpected number literal; expected ']' at "
       "line 1 column 5"},
      {"[123abc]",
       "syntax error while parsing array - invalid literal; last read: '123a'; "
       "expected ']' at line 1 column 5"},
      {"{\"a\": 1,}",
       "syntax error while parsing object key - unexpected '}'; expected string "
       "literal at line 1 column 9"},
      {"{\"a\" 1}",
       "syntax error while parsing object separator - unexpected number literal; "
       "expected ':' at line 1 column 6"},
      {R"({"a":"b" x})",
       "syntax error while parsing object - invalid literal; last read: '\"b\" "
       "x'; expected '}' at line 1 column 10"},
      {"truefalse",
       "syntax error while parsing value - unexpected false literal; expected end "
       "of input at line 1 column 9"},
      {"[\"a\",\n  @]",
       "syntax error while parsing value - invalid literal; last read: "
       "'\"a\",<U+000A>  @' at line 2 column 3"},
      {"[1.e5]",
       "syntax error while parsing value - invalid number; expected digit after '.'; "
       "last read: '1.e' at line 1 column 4"},
      {"\"a\tb\"",
       "syntax error while parsing value - invalid string: control character U+0009 "
       "(HT) must be escaped to \\u0009 or \\t; last read: '\"a<U+0009>' at line 1 "
       "column 3"},
      {R"("\ud800\u0041")",
       "syntax error while parsing value - invalid string: surrogate "
       "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
       "'\"\\ud800\\u0041' at line 1 column 13"},
      {"\"\xe0\x80\xaf\"",
       "syntax error while parsing value - invalid string: ill-formed "
       "UTF-8 byte; last read: '\"\xe0\x80' at line 1 column 3"},
      {"\xef\xbb[1]",
       "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF "
       "if given; last read: '\xef\xbb[' at line 1 column 3"},
      {"[1e308, -1.8e308]", "number overflow parsing '-1.8e308' at line 1 column 16"},
  };
  for (const Case& c : cases) {
    // Compares the whole message, so a change in wording, punctuation or order fails here even if
    // the position stays right.
    EXPECT_EQ(parse_error(c.text), c.message) << c.text;
  }
  // A leading byte order mark is skipped but counted in columns.
  EXPECT_EQ(parse_error("\xef\xbb\xbf[1,]"),
            "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at "
            "line 1 column 7");
}

// nlohmann took a NUL byte for the end of the text and ignored what followed.
TEST(JsonParse, RefusesNulOutsideStrings) {
  using namespace std::literals;
  // The sv suffix keeps the full length of the literal. Converted from a plain character pointer,
  // the text would end at the NUL and parse as a valid "[1]". The NUL is the fourth byte, hence
  // column 4.
  EXPECT_EQ(parse_error("[1]\0 x"sv),
            "syntax error while parsing value - invalid literal; last read: '1]<U+0000>'; "
            "expected end of input at line 1 column 4");
  EXPECT_THAT(parse_error("[1,\0]"sv), HasSubstr("invalid literal; last read: '1,<U+0000>'"));
  EXPECT_THAT(parse_error("\"a\0\""sv), HasSubstr("control character U+0000 (NUL)"));
  // Only the raw byte is refused. Written as an escape, NUL is ordinary string content and is
  // stored as one character, which makes the result three characters long.
  auto escaped = json::parse(R"("a\u0000b")");
  ASSERT_TRUE(escaped) << escaped.error().message;
  EXPECT_EQ(escaped->as_string(), "a\0b"sv);
}

// Integer literals keep their exact form as far as 64 bits reach; every other
// number is the nearest double.
TEST(JsonParse, NumbersKeepIntegersAndRoundDoubles) {
  constexpr auto int64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();
  // An empty optional means that the accessor must report no value of that type; the double is
  // expected from every literal, integer or not.
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> int64;
    std::optional<std::uint64_t> uint64;
    double number;
  };
  // The rows step over each 64-bit limit: 9223372036854775807 fits both types, one more fits only
  // the unsigned one, and 18446744073709551616 fits neither and remains a double. The spelling
  // matters as well as the value, so 1.0 and 1E2 are not integers. "-0" reads as integer 0 and
  // loses its sign, whereas "-1e-400" underflows to a negative zero.
  const Case cases[] = {
      {"0", 0, 0U, 0.0},
      {"-0", 0, 0U, 0.0},
      {"9223372036854775807", int64_max, 9223372036854775807U, 9223372036854775807.0},
      {"-9223372036854775808", int64_min, std::nullopt, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808U, 9223372036854775808.0},
      {"18446744073709551615", std::nullopt, 18446744073709551615U, 18446744073709551615.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"99999999999999999999", std::nullopt, std::nullopt, 1e20},
      {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775809.0},
      {"1.0", std::nullopt, std::nullopt, 1.0},
      {"1E2", std::nullopt, std::nullopt, 100.0},
      {"0.1", std::nullopt, std::nullopt, 0.1},
      {"2.2250738585072011e-308", std::nullopt, std::nullopt, 2.2250738585072011e-308},
      {"4.9e-324", std::nullopt, std::nullopt, 4.9e-324},
      {"1.7976931348623158e308", std::nullopt, std::nullopt, 1.7976931348623157e308},
      {"123456789012345678901234567890e-50", std::nullopt, std::nullopt, 1.2345678901234568e-21},
      {"1e-400", std::nullopt, std::nullopt, 0.0},
      {"-1e-400", std::nullopt, std::nullopt, -0.0},
      {"0.0000001e-99999999999999999999", std::nullopt, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->as_int64(), c.int64) << c.text;
    EXPECT_EQ(v->as_uint64(), c.uint64) << c.text;
    EXPECT_EQ(v->as_number(), c.number) << c.text;
    // Zero and negative zero compare equal, so the line above cannot tell them apart; the sign bit
    // can.
    EXPECT_EQ(std::signbit(v->as_number()), std::signbit(c.number)) << c.text;
  }
  // Too large for a double, however it is written.
  for (const std::string_view text :
       {"1.7976931348623159e308", "-1e309", "1e99999999999999999999", "10000000000e299"}) {
    // The message quotes the literal as written, not a converted value. "10000000000e299" shows
    // that the exponent alone does not decide: 1e10 times 1e299 is 1e309, above the largest
    // double, although e299 by itself would fit.
    EXPECT_THAT(parse_error(text),
                HasSubstr("number overflow parsing '" + std::string(text) + "'"));
  }
}

// Escaped strings are decoded into one shared buffer; an escaped key must
// survive the escaped strings read after it, down to nested objects.
TEST(JsonParse, DecodesEscapesAndKeepsUtf8) {
  auto v = json::parse(
      R"({"k\u0031": "v\n", "k\u0032": ["x\t", {"k\u0033": "y\u0020\u00e9\ud83d\ude00"}],)"
      "\"\xc3\xa9\\\"\": \"\\\\\\/\\b\\f\\r\\u0000\xf0\x9f\x98\x80\"}");
  ASSERT_TRUE(v) << v.error().message;
  std::vector<std::string> keys;
  for (const auto& [key, value] : v->members())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "\xc3\xa9\""}));
  EXPECT_EQ(v->find("k1")->as_string(), "v\n");
  const json::Value& list = *v->find("k2");
  EXPECT_EQ(list.items()[0].as_string(), "x\t");
  EXPECT_EQ(list.items()[1].find("k3")->as_string(), "y \xc3\xa9\xf0\x9f\x98\x80");
  // The explicit length is needed because the text contains a NUL: six single characters and the
  // four-byte emoji make 10. Without it the expected string would stop after the carriage return.
  EXPECT_EQ(v->find("\xc3\xa9\"")->as_string(), std::string("\\/\b\f\r\0\xf0\x9f\x98\x80", 10));

  // Keys are compared decoded.
  EXPECT_THAT(parse_error(R"({"\u0061": 1, "a": 2})"),
              HasSubstr("duplicate field `a` at line 1 column 15"));
}

TEST(JsonRead, StrictTypes) {
  auto v = json::parse(R"({"s": "1", "n": 1.5, "i": -3, "b": false, "big": 300, "nul": null,
 "arr": [], "obj": {}})");
  ASSERT_TRUE(v);
  // The typed reads go through json::Object, which of() gives only for an object; the array case
  // near the end of the test is refused.
  auto o = json::Object::of(*v);
  ASSERT_TRUE(o);

  EXPECT_EQ(o->get<std::string>("s"), "1");
  EXPECT_EQ(o->get<double>("n"), 1.5);
  // An integer literal can be read as a double, but not the other way round: reading 1.5 as int is
  // one of the errors below.
  EXPECT_EQ(o->get<double>("i"), -3.0);
  EXPECT_EQ(o->get<int>("i"), -3);
  EXPECT_EQ(o->get<bool>("b"), false);
  EXPECT_EQ(o->get<std::uint16_t>("big"), 300);

  // A plain function pointer is enough because the lambdas capture nothing, and err gives them a
  // common return type.
  struct Case {
    std::expected<void, json::Error> (*read)(const json::Object&);
    std::string_view message;
  };
  // Wrong types and ranges are reported at the value, missing fields at the object's own start,
  // 1:1, as they have no place of their own. A number of the right kind that does not fit is a
  // range error, not a type error: -3 as unsigned, or 300 as uint8_t, which ends at 255.
  const Case cases[] = {
      {[](const json::Object& ob) { return err(ob.get<double>("s")); },
       "invalid type: string \"1\", expected a number at line 1 column 7"},
      {[](const json::Object& ob) { return err(ob.get<std::string>("n")); },
       "invalid type: number `1.5`, expected a string at line 1 column 17"},
      {[](const json::Object& ob) { return err(ob.get<int>("n")); },
       "invalid type: number `1.5`, expected an integer"},
      {[](const json::Object& ob) { return err(ob.get<unsigned>("i")); },
       "integer out of range at line 1 column 27"},
      {[](const json::Object& ob) { return err(ob.get<std::uint8_t>("big")); },
       "integer out of range"},
      {[](const json::Object& ob) { return err(ob.get<bool>("i")); },
       "invalid type: integer `-3`, expected a boolean"},
      {[](const json::Object& ob) { return err(ob.get<bool>("arr")); },
       "invalid type: array, expected a boolean"},
      {[](const json::Object& ob) { return err(ob.get<double>("obj")); },
       "invalid type: object, expected a number"},
      {[](const json::Object& ob) { return err(ob.get<double>("missing")); },
       "missing field `missing` at line 1 column 1"},
      // Null counts as absent.
      {[](const json::Object& ob) { return err(ob.get<double>("nul")); },
       "missing field `nul` at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = c.read(*o);
    ASSERT_FALSE(r) << c.message;
    EXPECT_THAT(r.error().message, HasSubstr(c.message));
  }

  // get_optional has three outcomes: null gives success with an empty optional, a number gives
  // success with a value, and a wrong type is still an error. Optional means that the field may be
  // absent, not that its type is ignored.
  EXPECT_EQ(o->get_optional<double>("nul").value(), std::optional<double>());
  EXPECT_EQ(o->get_optional<double>("n").value(), std::optional<double>(1.5));
  EXPECT_FALSE(o->get_optional<double>("s"));

  EXPECT_THAT(json::Object::of(*v->find("arr")).error().message,
              HasSubstr("invalid type: array, expected an object at line 2 column 9"));
  EXPECT_THAT(json::read_array(*v->find("obj")).error().message, HasSubstr("expected an array"));
}

TEST(JsonWrite, ShortestRoundTripNumbers) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole values get ".0", so they read back as doubles and not as integers. Plain notation is
  // used for 0.00001 and for 1e15, while 1.5e-7 and 1e16 switch to an exponent. JSON has no
  // infinity or NaN, so both are written as null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {120.0, "120.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e21, "1e21"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::format_number(c.value), c.text);
    // The non-finite values are left out of the round trip because null does not read back as a
    // number.
    if (std::isfinite(c.value)) {
      auto back = json::parse(c.text);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->as_number(), c.value) << c.text;
      // Catches a negative zero that is written or read without its sign, which the equality above
      // would accept.
      EXPECT_EQ(std::signbit(back->as_number()), std::signbit(c.value)) << c.text;
    }
  }
}

TEST(JsonWrite, CompactSortedAndEscaped) {
  json::Value v = json::Value::object();
  v.set("zeta", json::Value::array({1, 2.0, nullptr, true}));
  v.set("alpha", "quote\" back\\ nl\n tab\t ctl\x01 \xc3\xa9");
  // set returns a reference to the stored value, so filling inner changes v itself rather than a
  // copy.
  json::Value& inner = v.set("mid", json::Value::object());
  inner.set("b", std::uint64_t{18446744073709551615U});
  inner.set("a", -7);
  v.set("zeta", json::Value::array({1, 2.0, nullptr, true}));  // replaced in place

  // "zeta" still comes first although it was set again last: replacing a value keeps the member's
  // place.
  EXPECT_EQ(json::write_compact(v),
            R"({"zeta":[1,2.0,null,true],"alpha":"quote\" back\\ nl\n tab\t ctl\u0001 )"
            "\xc3\xa9"
            R"(","mid":{"b":18446744073709551615,"a":-7}})");
  // Sorting reaches nested objects too, so "a" now comes before "b" inside "mid". Array elements
  // keep their order.
  EXPECT_EQ(json::write_compact(v, json::KeyOrder::sorted),
            R"({"alpha":"quote\" back\\ nl\n tab\t ctl\u0001 )"
            "\xc3\xa9"
            R"(","mid":{"a":-7,"b":18446744073709551615},"zeta":[1,2.0,null,true]})");

  auto back = json::parse(json::write_compact(v));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, v);
}

// A changed copy written without the copy, appended, with its length known
// ahead.
TEST(JsonWrite, ReplacedAppendedAndSizedAhead) {
  auto v = json::parse(
      R"({"keep": "https://h/a", "list": ["https://h/a", "x", {"https://h/a": "https://h/b"}]})");
  ASSERT_TRUE(v) << v.error().message;
  // An empty result leaves the string as it is. The replacement is a view of a literal, so its
  // characters outlive the call.
  const json::Replace replace = [](std::string_view s) -> std::optional<std::string_view> {
    if (s == "https://h/a") return R"(C:\files\a "one".mp4)";
    return std::nullopt;
  };
  const std::string replaced = json::write_compact(*v, json::KeyOrder::sorted, replace);
  // Only string values are replaced: the object key with the same text stays. The replacement is
  // escaped as it is written, which doubles its two backslashes and puts one before each quote.
  EXPECT_EQ(replaced,
            R"({"keep":"C:\\files\\a \"one\".mp4","list":["C:\\files\\a \"one\".mp4","x",)"
            R"({"https://h/a":"https://h/b"}]})");
  std::string appended = "prefix ";
  // Appending keeps what the buffer already holds, so the result is the prefix followed by exactly
  // what write_compact returned.
  json::append_compact(appended, *v, json::KeyOrder::sorted, &replace);
  EXPECT_EQ(appended, "prefix " + replaced);
  // The size has to count text after replacement and escaping: the 20 characters of the
  // replacement take 24 bytes between their quotes, where the original took 11. A caller that
  // reserves by this number relies on it being exact.
  EXPECT_EQ(json::compact_size(*v, json::KeyOrder::sorted, &replace), replaced.size());
  EXPECT_EQ(json::compact_size(*v, json::KeyOrder::as_given), json::write_compact(*v).size());
}

TEST(JsonWrite, Indented) {
  json::Value v = json::Value::object();
  v.set("sound", true);
  v.set("position",
        json::Value::object({{"monitor", R"(\\.\DISPLAY1)"}, {"x", 120.0}, {"y", -4.5}}));
  v.set("empty", json::Value::object());
  v.set("list", json::Value::array({1, json::Value::array()}));
  // Members keep the order in which they were set, each level adds two spaces, and empty
  // containers stay on one line. There is no newline after the last brace. The two backslashes
  // that start the monitor name become four in the JSON text.
  EXPECT_EQ(json::write_indented(v),
            "{\n"
            "  \"sound\": true,\n"
            "  \"position\": {\n"
            "    \"monitor\": \"\\\\\\\\.\\\\DISPLAY1\",\n"
            "    \"x\": 120.0,\n"
            "    \"y\": -4.5\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    []\n"
            "  ]\n"
            "}");
  // A scalar root is written alone, without indentation or a line end.
  EXPECT_EQ(json::write_indented(json::Value(1e21)), "1e21");
}

// A parsed document keeps its parts in an arena its root owns: the root can
// still be changed and grown, and whatever is copied out owns its parts and
// outlives the document.
TEST(JsonTree, ParsedDocumentsChangeAndGiveOwnedCopies) {
  // Declared outside the block so that they are still there after the parsed documents and their
  // arenas have been destroyed; the checks after the block read nothing else.
  json::Value sub;
  json::Value changed;
  {
    auto v = json::parse(
        R"({"list": [1, "a text longer than eight", {"a key longer than fifteen": [2.5]}],)"
        R"( "short": "abc", "empty": [ ]})",
        {.end_positions = true});
    ASSERT_TRUE(v) << v.error().message;
    // Copies out of the document while v still owns it. The copy keeps the position it had in the
    // text, 1:10, as checked at the end.
    sub = *v->find("list");
    // Moving the root must take the parsed parts with it: the list and its long text are read
    // through root afterwards.
    json::Value root = std::move(*v);
    root.set("short", "now a text longer than eight");
    for (int i = 0; i < 20; ++i)  // the root's block grows a few times
      root.set("k" + std::to_string(i), i);
    EXPECT_EQ(root.find("list")->items()[1].as_string(), "a text longer than eight");
    EXPECT_EQ(root.find("empty")->end_position(), (json::Position{1, 108}));
    // Taken after the changes, so this copy holds a mix of parsed members and members added in
    // code.
    changed = root;
    auto list = json::parse(R"(["first", [], {}])");
    ASSERT_TRUE(list);
    json::Value items = std::move(*list);
    for (int i = 0; i < 10; ++i)
      items.push(json::Value::array({i, "pushed text of some length"}));
    // Three parsed elements and ten pushed ones make 13, so index 12 is the last array pushed.
    EXPECT_EQ(items.items().size(), 13U);
    EXPECT_EQ(items.items()[0].as_string(), "first");
    EXPECT_EQ(items.items()[12].items()[1].as_string(), "pushed text of some length");
  }  // every parsed document is gone here
  EXPECT_EQ(json::write_compact(sub),
            R"([1,"a text longer than eight",{"a key longer than fifteen":[2.5]}])");
  EXPECT_EQ(sub.position(), (json::Position{1, 10}));
  // Three parsed members and twenty added ones; setting "short" replaced a member and did not add
  // to the count.
  EXPECT_EQ(changed.members().size(), 23U);
  EXPECT_EQ(changed.find("short")->as_string(), "now a text longer than eight");
  EXPECT_EQ(changed.find("k19")->as_int64(), 19);
  EXPECT_EQ(json::write_compact(*changed.find("list")), json::write_compact(sub));
}

}  // namespace

namespace {

// Every container in `v` and below, in document order.
void containers(const json::Value& v, std::vector<const json::Value*>& out) {
  // A container is pushed before its children, so the list follows the opening brackets in the
  // text. The pointers lead into the tree, which must therefore stay alive and unchanged while
  // they are used.
  if (v.is_array()) {
    out.push_back(&v);
    for (const json::Value& item : v.items())
      containers(item, out);
  } else if (v.is_object()) {
    out.push_back(&v);
    for (const json::Member& m : v.members())
      containers(m.second, out);
  }
}

// An ordinary read keeps no ends, and reads the same tree with the same
// starts as one that keeps them; one-child containers (held without a
// header) read like any other at every depth.
TEST(JsonParse, EndsAreKeptOnlyWhenAsked) {
  const std::string text =
      "[[0], {\"a\": {\"b\": [[\"a text longer than eight\"]]}},\n"
      " [ ], { }, [], {}, [[1, 2]], {\"k\": [3]}, [{\"a key longer than fifteen\": null}]]";
  auto plain = json::parse(text);
  auto ended = json::parse(text, {.end_positions = true});
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_TRUE(ended) << ended.error().message;
  // Equality ignores the ends, otherwise a tree that keeps them could not equal one that does not.
  EXPECT_EQ(*plain, *ended);
  EXPECT_EQ(json::write_compact(*plain),
            R"([[0],{"a":{"b":[["a text longer than eight"]]}},[],{},[],{},[[1,2]],{"k":[3]},)"
            R"([{"a key longer than fifteen":null}]])");

  std::vector<const json::Value*> in_plain;
  std::vector<const json::Value*> in_ended;
  containers(*plain, in_plain);
  containers(*ended, in_ended);
  struct Span {
    json::Position start;
    json::Position end;
  };
  // One entry per container, in the order containers() collects them: the root first, then "[0]"
  // at columns 2 to 4, then the object at 7 with everything nested in it. Inserting a container
  // into the text means adding its span at the matching place.
  const Span spans[] = {
      {{1, 1}, {2, 79}},  {{1, 2}, {1, 4}},   {{1, 7}, {1, 50}},  {{1, 13}, {1, 49}},
      {{1, 19}, {1, 48}}, {{1, 20}, {1, 47}}, {{2, 2}, {2, 4}},   {{2, 7}, {2, 9}},
      {{2, 12}, {2, 13}}, {{2, 16}, {2, 17}}, {{2, 20}, {2, 27}}, {{2, 21}, {2, 26}},
      {{2, 30}, {2, 39}}, {{2, 36}, {2, 38}}, {{2, 42}, {2, 78}}, {{2, 43}, {2, 77}},
  };
  // Both lists must match the table in length before the loop indexes all three together.
  ASSERT_EQ(in_plain.size(), std::size(spans));
  ASSERT_EQ(in_ended.size(), std::size(spans));
  for (std::size_t i = 0; i < std::size(spans); ++i) {
    EXPECT_EQ(in_plain[i]->position(), spans[i].start) << i;
    EXPECT_EQ(in_ended[i]->position(), spans[i].start) << i;
    EXPECT_EQ(in_plain[i]->end_position(), (json::Position{})) << i;
    EXPECT_EQ(in_ended[i]->end_position(), spans[i].end) << i;
  }

  // Follows the array under "b" down through two one-element arrays to the string, checking each
  // level's size before indexing into it.
  const json::Value& tower = *ended->items()[1].find("a")->find("b");
  ASSERT_EQ(tower.items().size(), 1U);
  ASSERT_EQ(tower.items()[0].items().size(), 1U);
  EXPECT_EQ(tower.items()[0].items()[0].as_string(), "a text longer than eight");
  EXPECT_EQ(tower.items()[0].items()[0].position(), (json::Position{1, 21}));
  EXPECT_EQ(ended->items()[8].items()[0].members()[0].first, "a key longer than fifteen");
}

// Copies of parsed containers own a block each, whatever the parse kept:
// they grow like containers built in code and keep their positions.
TEST(JsonTree, CopiesOfParsedContainersGrow) {
  // Runs the same steps with and without stored ends; the trace names the mode in a failure
  // message.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "ends kept" : "ordinary");
    json::Value one;
    json::Value member;
    json::Value spaced;
    json::Value spaced_object;
    {
      auto v = json::parse(R"({"one": [[7]], "member": {"k": "a text longer than eight"},)"
                           R"( "spaced": [ ], "spaced object": { }})",
                           {.end_positions = keep});
      ASSERT_TRUE(v) << v.error().message;
      // Copies the inner array, which holds just the 7 and opens at column 10, not the outer one
      // at column 9.
      one = v->find("one")->items()[0];
      member = *v->find("member");
      spaced = *v->find("spaced");
      spaced_object = *v->find("spaced object");
    }  // the document is gone; the copies stay
    EXPECT_EQ(one.position(), (json::Position{1, 10}));
    EXPECT_EQ(one.end_position(), keep ? (json::Position{1, 12}) : json::Position{});
    EXPECT_EQ(member.end_position(), keep ? (json::Position{1, 58}) : json::Position{});
    EXPECT_EQ(spaced.end_position(), keep ? (json::Position{1, 73}) : json::Position{});
    // Nine additions take each copy past eight children: the two that began with one child end
    // with ten, the two empty ones with nine.
    for (int i = 0; i < 9; ++i) {
      one.push(i);
      spaced.push(json::Value::array({i}));
      member.set("k" + std::to_string(i), i);
      spaced_object.set("k" + std::to_string(i), "text " + std::to_string(i));
    }
    EXPECT_EQ(json::write_compact(one), "[7,0,1,2,3,4,5,6,7,8]");
    EXPECT_EQ(spaced.items().size(), 9U);
    EXPECT_EQ(spaced.items()[8].items()[0].as_int64(), 8);
    EXPECT_EQ(member.members().size(), 10U);
    EXPECT_EQ(member.find("k")->as_string(), "a text longer than eight");
    EXPECT_EQ(spaced_object.find("k8")->as_string(), "text 8");
    // Growing keeps the end too.
    EXPECT_EQ(spaced.end_position(), keep ? (json::Position{1, 73}) : json::Position{});
  }
}

// Below the root, a container of up to eight children carries its count in
// its value and a larger one has a header: on either side of that line they
// read, keep their ends, copy and grow alike, and the copies outlive the
// document.
TEST(JsonTree, ContainersOfEverySizeAroundTheCountedLimit) {
  using json::Value;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "ends kept" : "ordinary");
    // Sizes 0 to 10 cover the empty container, both sides of eight and a little beyond.
    for (std::size_t n = 0; n <= 10; ++n) {
      SCOPED_TRACE(n);
      const auto item = [](std::size_t i) { return "text number " + std::to_string(i); };
      const auto key = [](std::size_t i) { return "k" + std::to_string(i); };
      std::string array = "[";
      std::string object = "{";
      // Builds both texts without any spaces, so that write_compact has to give back the input
      // byte for byte.
      for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) {
          array += ',';
          object += ',';
        }
        array += '"' + item(i) + '"';
        object += '"' + key(i) + "\":[" + std::to_string(i) + "]";
      }
      array += ']';
      object += '}';
      std::string text = "[";
      text += array;
      text += ',';
      text += object;
      text += ']';
      auto v = json::parse(text, {.end_positions = keep});
      ASSERT_TRUE(v) << v.error().message;
      EXPECT_EQ(json::write_compact(*v), text);
      const Value& a = v->items()[0];
      const Value& o = v->items()[1];
      ASSERT_EQ(a.items().size(), n);
      ASSERT_EQ(o.members().size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(a.items()[i].as_string(), item(i));
        EXPECT_EQ(o.members()[i].first, key(i));
        ASSERT_NE(o.find(key(i)), nullptr);
        EXPECT_EQ(o.find(key(i))->items()[0].as_int64(), static_cast<std::int64_t>(i));
      }
      const auto column = [](std::size_t c) { return static_cast<std::uint32_t>(c); };
      // The inner array starts at column 2, so its last character is at 1 plus its length; the
      // comma adds one more for the object. With n = 0 the text is "[[],{}]": the array ends at 1
      // + 2 = 3 and the object at 2 + 2 + 2 = 6.
      const json::Position a_end{1, column(1 + array.size())};
      const json::Position o_end{1, column(2 + array.size() + object.size())};
      EXPECT_EQ(a.end_position(), keep ? a_end : json::Position{});
      EXPECT_EQ(o.end_position(), keep ? o_end : json::Position{});

      // The copies must be made before the document is overwritten: a and o are references into it
      // and cannot be used afterwards. That is why later checks compare with regenerated texts and
      // not with a or o.
      Value a_copy = a;
      Value o_copy = o;
      EXPECT_EQ(a_copy, a);
      EXPECT_EQ(o_copy, o);
      *v = nullptr;  // the document is gone; the copies grow past the line
      // Starts at n so that new children continue the numbering; whatever its first size, each
      // copy ends with children 0 to 11 and a single loop can check them all.
      for (std::size_t i = n; i < 12; ++i) {
        a_copy.push(item(i));
        o_copy.set(key(i), Value::array({static_cast<std::int64_t>(i)}));
      }
      ASSERT_EQ(a_copy.items().size(), 12U);
      ASSERT_EQ(o_copy.members().size(), 12U);
      for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(a_copy.items()[i].as_string(), item(i));
        EXPECT_EQ(o_copy.members()[i].first, key(i));
        EXPECT_EQ(o_copy.members()[i].second.items()[0].as_int64(), static_cast<std::int64_t>(i));
      }
      EXPECT_EQ(a_copy.end_position(), keep ? a_end : json::Position{});
      EXPECT_EQ(o_copy.end_position(), keep ? o_end : json::Position{});
    }
  }
}

// A parsed root, empty or with one child, grows in place and keeps its end.
TEST(JsonTree, ParsedRootsGrow) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "ends kept" : "ordinary");
    for (const std::string_view text : {"[ ]", "[]", "[1]", "{ }", "{}", R"({"a": 1})"}) {
      auto v = json::parse(text, {.end_positions = keep});
      ASSERT_TRUE(v) << v.error().message;
      // Read before growing, to show that added children do not move the recorded end.
      const json::Position end = v->end_position();
      for (int i = 0; i < 9; ++i) {
        if (v->is_array()) {
          v->push(i);
        } else {
          v->set("k" + std::to_string(i), i);
        }
      }
      // The two texts that contain a 1 start with one child and reach ten; the empty ones reach
      // nine. The added keys k0 to k8 differ from "a", so none replaces the parsed member.
      EXPECT_EQ(v->is_array() ? v->items().size() : v->members().size(),
                text.find('1') != std::string_view::npos ? 10U : 9U)
          << text;
      EXPECT_EQ(v->end_position(), end) << text;
      // Each text is a single line that ends in its closing bracket, so the end column equals the
      // text's length: 3 for "[ ]", 8 for the object with one member.
      EXPECT_EQ(end, keep ? (json::Position{1, static_cast<std::uint32_t>(text.size())})
                          : json::Position{})
          << text;
    }
  }
}

}  // namespace
