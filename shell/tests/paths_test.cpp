/*
 * Checks the environment table and the paths and names built from it. Environment is filled either
 * from the system's "name=value" strings or by single calls to set, and its lookups ignore ASCII
 * case. base_folder picks a folder from such a table and falls back to the temporary folder passed
 * in; the data folder and the settings file are then joined below it. The tests use strings only
 * and touch neither the disk nor the process's real environment.
 */
#include "shell/paths.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/environment.hpp"

namespace shell {
namespace {

// Sets the pairs in order, so a name given twice ends up with the later value.
Environment environment(std::initializer_list<std::pair<std::string_view, std::string>> values) {
  Environment env;
  for (const auto& [name, value] : values)
    env.set(name, value);
  return env;
}

TEST(Environment, TakesTheSystemsEntries) {
  const std::vector<std::string> entries = {
      R"(=C:=C:\Users\ann)",  // a drive's current folder: the name starts with "="
      R"(Path=C:\Windows;C:\bin)",
      "APP_DEBUG=1",
      "EMPTY=",
      "EQUALS=a=b",
      "PATH=second entry of the same name",
      "no equals sign",
      "",
      "=",
  };
  // The name ends at the first equals sign after the first character, so "=C:=C:\Users\ann" has
  // the name "=C:" and "EQUALS=a=b" the value "a=b". Of two names that differ only in case the
  // first is kept, so PATH does not replace Path. Strings without a name or without an equals sign
  // are left out.
  const Environment env = Environment::from_entries(entries);
  EXPECT_EQ(env.get("=C:"), R"(C:\Users\ann)");
  EXPECT_EQ(env.get("Path"), R"(C:\Windows;C:\bin)");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("EQUALS"), "a=b");
  EXPECT_EQ(env.get("no equals sign"), std::nullopt);
  EXPECT_EQ(env.get(""), std::nullopt);
  EXPECT_EQ(env.get("MISSING"), std::nullopt);
}

TEST(Environment, NamesIgnoreAsciiCase) {
  // The second name is a capital A with diaeresis in UTF-8, followed by X; the lookup below tries
  // its small form.
  Environment env = environment({{"LocalAppData", R"(C:\L)"}, {"\xc3\x84X", "upper"}});
  EXPECT_EQ(env.get("LOCALAPPDATA"), R"(C:\L)");
  EXPECT_EQ(env.get("localappdata"), R"(C:\L)");
  EXPECT_EQ(env.get("\xc3\xa4x"), std::nullopt);  // only ASCII letters fold
  // Unlike from_entries, set replaces the value already stored under the name, whatever its case.
  env.set("LOCALAPPDATA", R"(C:\M)");
  EXPECT_EQ(env.get("LocalAppData"), R"(C:\M)");
}

TEST(Environment, OnlyExactlyOneSwitchesOn) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {"1", true},   {std::nullopt, false}, {"", false},    {"true", false}, {"01", false},
      {"1 ", false}, {" 1", false},         {"yes", false}, {"0", false},
  };
  for (const auto& c : cases) {
    Environment env;
    // The unset case leaves the table empty, which is different from storing an empty value.
    if (c.value) env.set("APP_DEBUG", *c.value);
    EXPECT_EQ(env.switched_on("APP_DEBUG"), c.on) << c.value.value_or("(unset)");
    EXPECT_EQ(env.switched_on("app_debug"), c.on);
  }
}

TEST(Paths, BaseFolderFallsBackPastUnusableValues) {
  // Ends in a backslash and must come back unchanged when it is used.
  const std::string temp = R"(C:\Users\ann\AppData\Local\Temp\)";
  // LOCALAPPDATA is tried first, then USERPROFILE with AppData\Local below it, then the temporary
  // folder. A value counts only if it is a full path: "L", "C:L" and "\U" all depend on a current
  // folder or drive and are passed over, as an empty value is. In the drive-relative case both
  // variables fail, which leaves the temporary folder.
  const struct {
    const char* name;
    Environment env;
    std::string base;
  } cases[] = {
      {"LOCALAPPDATA", environment({{"LOCALAPPDATA", R"(C:\L)"}, {"USERPROFILE", R"(C:\U)"}}),
       R"(C:\L)"},
      {"any case", environment({{"localappdata", "D:/L"}}), "D:/L"},
      {"UNC", environment({{"LOCALAPPDATA", R"(\\srv\home\L)"}}), R"(\\srv\home\L)"},
      {"USERPROFILE", environment({{"USERPROFILE", R"(C:\Users\ann)"}}),
       R"(C:\Users\ann\AppData\Local)"},
      {"USERPROFILE with a trailing backslash", environment({{"USERPROFILE", R"(C:\)"}}),
       R"(C:\AppData\Local)"},
      {"empty LOCALAPPDATA", environment({{"LOCALAPPDATA", ""}, {"USERPROFILE", R"(C:\U)"}}),
       R"(C:\U\AppData\Local)"},
      {"relative LOCALAPPDATA", environment({{"LOCALAPPDATA", "L"}, {"USERPROFILE", R"(C:\U)"}}),
       R"(C:\U\AppData\Local)"},
      {"drive-relative", environment({{"LOCALAPPDATA", "C:L"}, {"USERPROFILE", R"(\U)"}}), temp},
      {"nothing set", Environment{}, temp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_folder(c.env, temp), c.base) << c.name;
  }
}

TEST(Paths, FilesAndNames) {
  EXPECT_EQ(data_folder(R"(C:\L)", "app.pondel.tovi"), R"(C:\L\app.pondel.tovi)");
  // A folder that already ends in a backslash does not get a second one.
  EXPECT_EQ(data_folder(R"(C:\Temp\)", "x"), R"(C:\Temp\x)");
  EXPECT_EQ(join_path(data_folder(R"(C:\L)", "x"), settings_file_name), R"(C:\L\x\settings.json)");

  EXPECT_EQ(executable_folder(R"(C:\Program Files\Tovi\app.exe)"), R"(C:\Program Files\Tovi)");
  // A drive's root keeps its backslash, because "C:" alone would mean the current folder on that
  // drive.
  EXPECT_EQ(executable_folder(R"(C:\app.exe)"), R"(C:\)");
  EXPECT_EQ(executable_folder(R"(\\?\C:\x\app.exe)"), R"(\\?\C:\x)");
  // The fallback path yields no folder, so callers have to handle the empty result.
  EXPECT_EQ(executable_folder(fallback_executable_path), std::nullopt);
  EXPECT_EQ(join_path(executable_folder(R"(C:\app.exe)").value_or("?"), character_file_name),
            R"(C:\character.json)");

  const InstanceNames names = instance_names("app.pondel.tovi");
  EXPECT_EQ(names.mutex, R"(Local\app.pondel.tovi)");
  EXPECT_EQ(names.control_class, "Pondel.app.pondel.tovi");
  EXPECT_EQ(names.character_class, "Pondel.app.pondel.tovi.character");
}

}  // namespace
}  // namespace shell
