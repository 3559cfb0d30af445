// pondel-tool: checks and inspects the files the player reads.
//
//   pondel-tool version
//   pondel-tool json [--sorted | --indented] FILE
//       Reads FILE strictly and writes it back (compact by default); on a
//       refusal prints the reader's message and exits 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace {

constexpr std::string_view usage =
    "usage: pondel-tool version\n"
    "       pondel-tool json [--sorted | --indented] FILE\n";

int fail_usage() {
  std::cerr << usage;
  return 2;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = std::move(buf).str();
  return true;
}

int run_json(const std::vector<std::string_view>& args) {
  enum class Form { compact, sorted, indented } form = Form::compact;
  std::string path;
  for (const std::string_view arg : args) {
    if (arg == "--sorted") {
      form = Form::sorted;
    } else if (arg == "--indented") {
      form = Form::indented;
    } else if (path.empty() && !arg.starts_with("--")) {
      path = arg;
    } else {
      return fail_usage();
    }
  }
  if (path.empty()) return fail_usage();

  std::string text;
  if (!read_file(path, text)) {
    std::cout << "cannot read " << path << '\n';
    return 1;
  }
  auto value = json::parse(text);
  if (!value) {
    std::cout << value.error().message << '\n';
    return 1;
  }
  switch (form) {
    case Form::compact:
      std::cout << json::write_compact(*value) << '\n';
      break;
    case Form::sorted:
      std::cout << json::write_compact(*value, json::KeyOrder::sorted) << '\n';
      break;
    case Form::indented:
      std::cout << json::write_indented(*value) << '\n';
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return fail_usage();
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (args[0] == "version" && rest.empty()) {
    std::cout << "pondel-tool " << PONDEL_VERSION << '\n';
    return 0;
  }
  if (args[0] == "json") return run_json(rest);
  return fail_usage();
}
