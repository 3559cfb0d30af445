// pondel-tool json [--sorted | --indented] FILE
// Reads FILE strictly and writes it back (compact by default); on a refusal
// prints the reader's message and exits 1.
#include <iostream>
#include <string>

#include "base/json.hpp"
#include "command.hpp"
#include "io.hpp"

namespace tool {

int run_json(std::span<const std::string_view> args) {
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
      std::cerr << "json: unexpected argument " << arg << '\n';
      return exit_usage;
    }
  }
  if (path.empty()) {
    std::cerr << "json: no file given\n";
    return exit_usage;
  }
  const auto text = read_file(path);
  if (!text) {
    std::cerr << "json: cannot read " << path << ": " << text.error() << '\n';
    return exit_usage;
  }
  auto value = json::parse(*text);
  if (!value) {
    std::cout << value.error().message << '\n';
    return exit_refused;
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
  return exit_ok;
}

}  // namespace tool
