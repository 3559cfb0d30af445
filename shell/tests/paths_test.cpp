#include "shell/paths.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/environment.hpp"

namespace shell {
namespace {

Environment environment(std::initializer_list<std::pair<std::string_view, std::string>> values) {
  Environment env;
  for (const auto& [name, value] : values)
    env.set(name, value);
  return env;
}

TEST(Environment, TakesTheSystemsEntries) {
  const std::vector<std::string> entries = {
      "=C:=C:\\Users\\ann",  // a drive's current folder: the name starts with "="
      "Path=C:\\Windows;C:\\bin",
      "APP_DEBUG=1",
      "EMPTY=",
      "EQUALS=a=b",
      "PATH=second entry of the same name",
      "no equals sign",
      "",
      "=",
  };
  const Environment env = Environment::from_entries(entries);
  EXPECT_EQ(env.get("=C:"), "C:\\Users\\ann");
  EXPECT_EQ(env.get("Path"), "C:\\Windows;C:\\bin");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("EQUALS"), "a=b");
  EXPECT_EQ(env.get("no equals sign"), std::nullopt);
  EXPECT_EQ(env.get(""), std::nullopt);
  EXPECT_EQ(env.get("MISSING"), std::nullopt);
}

TEST(Environment, NamesIgnoreAsciiCase) {
  Environment env = environment({{"LocalAppData", "C:\\L"}, {"\xc3\x84X", "upper"}});
  EXPECT_EQ(env.get("LOCALAPPDATA"), "C:\\L");
  EXPECT_EQ(env.get("localappdata"), "C:\\L");
  EXPECT_EQ(env.get("\xc3\xa4x"), std::nullopt);  // only ASCII letters fold
  env.set("LOCALAPPDATA", "C:\\M");
  EXPECT_EQ(env.get("LocalAppData"), "C:\\M");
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
    if (c.value) env.set("APP_DEBUG", *c.value);
    EXPECT_EQ(env.switched_on("APP_DEBUG"), c.on) << c.value.value_or("(unset)");
    EXPECT_EQ(env.switched_on("app_debug"), c.on);
  }
}

TEST(Paths, BaseFolderFallsBackPastUnusableValues) {
  const std::string temp = "C:\\Users\\ann\\AppData\\Local\\Temp\\";
  const struct {
    const char* name;
    Environment env;
    std::string base;
  } cases[] = {
      {"LOCALAPPDATA", environment({{"LOCALAPPDATA", "C:\\L"}, {"USERPROFILE", "C:\\U"}}), "C:\\L"},
      {"any case", environment({{"localappdata", "D:/L"}}), "D:/L"},
      {"UNC", environment({{"LOCALAPPDATA", "\\\\srv\\home\\L"}}), "\\\\srv\\home\\L"},
      {"USERPROFILE", environment({{"USERPROFILE", "C:\\Users\\ann"}}),
       "C:\\Users\\ann\\AppData\\Local"},
      {"USERPROFILE with a trailing backslash", environment({{"USERPROFILE", "C:\\"}}),
       "C:\\AppData\\Local"},
      {"empty LOCALAPPDATA", environment({{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\U"}}),
       "C:\\U\\AppData\\Local"},
      {"relative LOCALAPPDATA", environment({{"LOCALAPPDATA", "L"}, {"USERPROFILE", "C:\\U"}}),
       "C:\\U\\AppData\\Local"},
      {"drive-relative", environment({{"LOCALAPPDATA", "C:L"}, {"USERPROFILE", "\\U"}}), temp},
      {"nothing set", Environment{}, temp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_folder(c.env, temp), c.base) << c.name;
  }
}

TEST(Paths, FilesAndNames) {
  EXPECT_EQ(data_folder("C:\\L", "app.pondel.tovi"), "C:\\L\\app.pondel.tovi");
  EXPECT_EQ(data_folder("C:\\Temp\\", "x"), "C:\\Temp\\x");
  EXPECT_EQ(join_path(data_folder("C:\\L", "x"), settings_file_name), "C:\\L\\x\\settings.json");

  EXPECT_EQ(executable_folder("C:\\Program Files\\Tovi\\app.exe"), "C:\\Program Files\\Tovi");
  EXPECT_EQ(executable_folder("C:\\app.exe"), "C:\\");
  EXPECT_EQ(executable_folder("\\\\?\\C:\\x\\app.exe"), "\\\\?\\C:\\x");
  EXPECT_EQ(executable_folder(fallback_executable_path), std::nullopt);
  EXPECT_EQ(join_path(*executable_folder("C:\\app.exe"), character_file_name),
            "C:\\character.json");

  const InstanceNames names = instance_names("app.pondel.tovi");
  EXPECT_EQ(names.mutex, "Local\\app.pondel.tovi");
  EXPECT_EQ(names.control_class, "Pondel.app.pondel.tovi");
  EXPECT_EQ(names.character_class, "Pondel.app.pondel.tovi.character");
}

}  // namespace
}  // namespace shell
