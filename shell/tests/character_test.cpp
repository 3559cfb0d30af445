/*
 * Turns small JSON documents into Character values and checks what is accepted, what is refused
 * with which message, and what the idle range and build text derived from them are. Most cases
 * start from one valid document and its struct twin; a helper alters a single member of that
 * document, so that a refusal can only come from the member altered. The loader test goes further
 * and takes its text from disk, with the built-in document as the fallback. It rewrites one file
 * from step to step, so its steps depend on their order.
 */
#include "shell/character.hpp"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Holds just the six required members: RefusesWithTheReadersMessage removes each in turn and
// expects an error. A new required member has to be added here and in minimal_character()
// together, because the tests compare the two for equality.
constexpr std::string_view minimal = R"({
  "name": "Mo", "bundleId": "com.example.mo", "canvasId": "c1", "version": "1.0.0",
  "build": "12b", "size": 150.5
})";

// Every optional member stays unset, so an equality check against this value also proves that the
// reader invented no defaults.
Character minimal_character() {
  Character c;
  c.name = "Mo";
  c.bundle_id = "com.example.mo";
  c.canvas_id = "c1";
  c.version = "1.0.0";
  // The build is either a double or a string. This one takes the text form, while the built-in
  // document uses the number 9.
  c.build = std::string("12b");
  c.size = 150.5;
  return c;
}

// `minimal` with one member replaced, added or (with an empty value) removed.
std::string changed(std::string_view key, std::string_view value) {
  // The parse result is taken unchecked, so `minimal` has to stay valid JSON.
  auto doc = json::parse(minimal).value();
  json::Value out = json::Value::object();
  for (const auto& [k, v] : doc.members()) {
    if (k != key) out.set(k, v);
  }
  std::string text = json::write_compact(out);
  if (!value.empty()) {
    // Takes off the closing brace so that the member can be appended as raw text. The value is
    // never parsed here, which lets a case pass a wrong type, and JSON strings must bring their
    // own quotes: changed("size", "0") ends in ,"size":0} and changed("bundleId", "\"a b\"") in
    // ,"bundleId":"a b"}. The comma is right because removing one member of `minimal` still leaves
    // five.
    text.pop_back();
    text += ",\"" + std::string(key) + "\":" + std::string(value) + "}";
  }
  return text;
}

TEST(Character, TheBuiltInConfigurationIsTovi) {
  auto c = read_character(builtin_character_text());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->name, "Tovi");
  EXPECT_EQ(c->pronoun, "she");
  EXPECT_EQ(c->version, "0.2.2");
  EXPECT_EQ(c->build, (std::variant<double, std::string>(9.0)));
  EXPECT_EQ(build_text(*c), "9");
  EXPECT_EQ(c->size, 200);
  EXPECT_EQ(c->idle_every_seconds, (std::vector<double>{40, 120}));
  EXPECT_EQ(c->first_carry, "action::kiss");
  EXPECT_EQ(c->intro, "action::intro");
  EXPECT_EQ(c->app_key, std::nullopt);
  // The two identifiers are only required to be there, so their values can change without touching
  // this test.
  EXPECT_FALSE(c->bundle_id.empty());
  EXPECT_FALSE(c->canvas_id.empty());
}

TEST(Character, ReadsEveryKnownMember) {
  auto c = read_character(R"({
    "name": "Tovi", "bundleId": "app.Tovi_2-x", "canvasId": "6f1c", "appKey": "k",
    "version": "0.2.2", "build": 9, "size": 200, "idleEverySeconds": [40, 120.5],
    "firstCarry": "action::kiss", "intro": "action::intro", "pronoun": "she",
    "install": {"font": "Segoe UI"}, "owner": {"name": "x"}
  })");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->bundle_id, "app.Tovi_2-x");
  EXPECT_EQ(c->app_key, "k");
  EXPECT_EQ(c->idle_every_seconds, (std::vector<double>{40, 120.5}));
  // Sorted keys make the expected text independent of the order in which members are written.
  // `install` and `owner` are missing from it: the reader accepts members it does not know, and
  // they do not come back out. Whole numbers are written without a fraction, 200 and not 200.0.
  EXPECT_EQ(json::write_compact(character_json(*c), json::KeyOrder::sorted),
            R"({"appKey":"k","build":9,"bundleId":"app.Tovi_2-x","canvasId":"6f1c",)"
            R"("firstCarry":"action::kiss","idleEverySeconds":[40,120.5],"intro":"action::intro",)"
            R"("name":"Tovi","pronoun":"she","size":200,"version":"0.2.2"})");

  auto m = read_character(minimal);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(*m, minimal_character());
}

TEST(Character, RefusesWithTheReadersMessage) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"missing name", changed("name", ""), "missing field `name` at line 1 column 1"},
      {"missing bundleId", changed("bundleId", ""), "missing field `bundleId`"},
      {"missing canvasId", changed("canvasId", ""), "missing field `canvasId`"},
      {"missing version", changed("version", ""), "missing field `version`"},
      {"missing build", changed("build", ""), "missing field `build`"},
      {"missing size", changed("size", ""), "missing field `size`"},
      {"null required member", changed("name", "null"), "invalid type: null, expected a string"},
      {"null optional member", changed("intro", "null"), "invalid type: null, expected a string"},
      {"build as boolean", changed("build", "true"), "expected a number or a string"},
      {"size as text", changed("size", "\"200\""), "expected a number"},
      {"idle as number", changed("idleEverySeconds", "40"), "expected an array"},
      {"idle with text", changed("idleEverySeconds", "[40, \"x\"]"), "expected a number"},
      {"member given twice", R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {"trailing text", std::string(minimal) + " x", "at line"},
      {"not an object", "[]", "expected an object"},
      {"empty", "", "at line 1 column 1"},
      {"bundleId with a slash", changed("bundleId", "\"a/b\""), "invalid bundleId \"a/b\""},
      {"bundleId with a backslash", changed("bundleId", R"("a\\b")"), "invalid bundleId"},
      {"bundleId with a space", changed("bundleId", "\"a b\""), "invalid bundleId"},
      {"bundleId with a letter beyond ASCII", changed("bundleId", "\"t\xc3\xb6vi\""),
       "invalid bundleId"},
      {"empty bundleId", changed("bundleId", "\"\""), "invalid bundleId"},
      {"bundleId dot", changed("bundleId", "\".\""), "invalid bundleId"},
      {"bundleId dot dot", changed("bundleId", "\"..\""), "invalid bundleId"},
      {"bundleId of 201 characters", changed("bundleId", "\"" + std::string(201, 'a') + "\""),
       "at most 200 of them"},
      {"size 0", changed("size", "0"), "invalid size 0: a window side above 0"},
      {"size negative", changed("size", "-200"), "invalid size -200"},
      {"size beyond a window", changed("size", "8193"), "at most 8192 pixels"},
      {"size 1e308", changed("size", "1e308"), "invalid size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_character(c.text);
    // An accepted text ends the whole test here, since a good result has no error to read on the
    // next line.
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
  }
  // Names made only of dots, but not one or two, are plain names.
  EXPECT_TRUE(read_character(changed("bundleId", "\"...\"")));
  // The accepted side of both limits: 200 characters pass where 201 were refused above, and 8192
  // pixels where 8193 were.
  EXPECT_TRUE(read_character(changed("bundleId", "\"" + std::string(200, 'a') + "\"")));
  EXPECT_TRUE(read_character(changed("size", "8192")));
}

TEST(Character, IdleActionsNeedExactlyTwoNumbers) {
  // Absent seconds and a present but empty list are separate inputs with the same outcome, no idle
  // actions. A maximum below the minimum is raised to it, so {120, 40} gives 120 to 120, and a NaN
  // maximum is treated likewise.
  const struct {
    std::optional<std::vector<double>> seconds;
    std::optional<IdleRange> range;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {std::vector<double>{}, std::nullopt},
      {std::vector<double>{30}, std::nullopt},
      {std::vector<double>{10, 20, 30}, std::nullopt},
      {std::vector<double>{40, 120}, IdleRange{40, 120}},
      {std::vector<double>{120, 40}, IdleRange{120, 120}},
      {std::vector<double>{5, std::numeric_limits<double>::quiet_NaN()}, IdleRange{5, 5}},
  };
  for (const auto& c : cases) {
    Character ch = minimal_character();
    ch.idle_every_seconds = c.seconds;
    const auto range = idle_range(ch);
    // The result is turned into an optional so that a refusal and an expected nullopt compare
    // equal.
    EXPECT_EQ(range ? std::optional(*range) : std::nullopt, c.range);
  }
}

TEST(Character, BuildAsDecimalText) {
  Character c = minimal_character();
  // A number without a fraction loses its decimal point, 9.0 becoming "9", while 9.5 keeps it.
  // Text passes through unchanged, even when it is no number.
  for (const auto& [build, text] :
       std::vector<std::pair<std::variant<double, std::string>, std::string>>{
           {9.0, "9"}, {-3.0, "-3"}, {9.5, "9.5"}, {std::string("9-beta"), "9-beta"}}) {
    c.build = build;
    EXPECT_EQ(build_text(c), text);
  }
}

TEST(Character, AFileBesideTheExecutableReplacesTheBuiltInOne) {
  const test::TempFolder folder;
  const fs::path file = folder.path() / "character.json";

  // Missing or unreadable: the built-in document.
  auto builtin = load_character(file);
  ASSERT_TRUE(builtin) << builtin.error().message;
  EXPECT_EQ(builtin->name, "Tovi");
  EXPECT_EQ(load_character(std::nullopt)->name, "Tovi");
  fs::create_directories(folder.path() / "folder.json");
  // A folder exists at this path but cannot be read as a file, so it counts as unreadable and not
  // as broken.
  EXPECT_EQ(load_character(folder.path() / "folder.json")->name, "Tovi");

  // Present: replaces it completely, optional members absent included.
  std::ofstream(file, std::ios::binary) << minimal;
  // The stream above is a temporary, closed at the end of its statement, so the bytes are on disk
  // before this read.
  auto own = load_character(file);
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(*own, minimal_character());
  // The built-in document sets 40 and 120 here. Finding nothing shows that the two documents are
  // not merged.
  EXPECT_EQ(own->idle_every_seconds, std::nullopt);

  // Present but broken: an error, and the built-in one is not tried.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"name\": ";
  EXPECT_FALSE(load_character(file));

  // Larger than a mebibyte, however good: refused unread.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << minimal << std::string(max_character_bytes, ' ');
  // The padding is whitespace, which JSON allows after a document, so the text would parse and
  // only its length can cause the refusal. The limit's worth of spaces plus `minimal` is over the
  // limit whatever the length of `minimal`.
  const auto large = load_character(file);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "character.json is larger than 1048576 bytes");
}

}  // namespace
}  // namespace shell
