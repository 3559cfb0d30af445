// pondel-tool json [--sorted | --indented] FILE
// Reads FILE strictly and writes it back (compact by default); on a refusal
// prints the reader's message and exits 1.
#include <iostream>
#include <string>

#include "args.hpp"
#include "base/json.hpp"
#include "command.hpp"
#include "io.hpp"

namespace tool {

int run_json(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.switches = {"--sorted", "--indented"}});
  if (!parsed) {
    std::cerr << parsed.error().message("json") << '\n';
    return exit_usage;
  }
  enum class Form { compact, sorted, indented } form = Form::compact;
  // The last switch in the list decides: "--sorted" followed by "--indented" gives the indented
  // form.
  for (const auto& given : parsed->given)
    form = given.first == "--sorted" ? Form::sorted : Form::indented;
  if (parsed->operands.empty()) {
    std::cerr << "json: no file given\n";
    return exit_usage;
  }
  const std::string& path = parsed->operands.front();
  const auto text = read_file(path);
  // An unreadable file is reported on standard error with exit_usage, while text the parser
  // refuses goes to standard output with exit_refused, so a script can tell the two apart.
  if (!text) {
    std::cerr << "json: cannot read " << path << ": " << text.error() << '\n';
    return exit_usage;
  }
  auto value = json::parse(*text);
  if (!value) {
    std::cout << value.error().message << '\n';
    return exit_refused;
  }
  // There is no default case, so a compiler that warns about unhandled enumerators will point here
  // when a Form is added.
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
