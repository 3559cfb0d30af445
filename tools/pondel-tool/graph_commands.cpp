// pondel-tool check FILE [--media DIR]
// pondel-tool run FILE [--seed N]
// `check` loads a delivery and prints "ok" or "<code>: <message>". `run` loads
// it the same way, then plays it: one JSON command per input line, one JSON
// line of outputs per command.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include "args.hpp"
#include "base/json.hpp"
#include "base/utf8_path.hpp"
#include "command.hpp"
#include "engine/engine.hpp"
#include "engine_command.hpp"
#include "io.hpp"
#include "media_check.hpp"
#include "platform/console.hpp"

namespace tool {
namespace {

// ---- input lines

struct Owner {
  // Calls that run_run makes on the engine's own methods and not through handle(). `seed` counts
  // for set_seed alone, and `name`, a clip, for the other two.
  enum class Call : std::uint8_t { mark_unusable, mark_usable, set_seed } call;
  std::string name;
  std::uint64_t seed = 0;
};

// One input line after parsing. `at` and `token` stay 0 when the line leaves them out; both are
// passed to handle() with an engine command, and an Owner call uses neither.
struct Line {
  std::uint64_t at = 0;
  std::uint64_t token = 0;
  std::variant<engine::Command, Owner> command;
};

template <class T>
using Parsed = std::expected<T, std::string>;

std::unexpected<std::string> bad(std::string reason) {
  return std::unexpected(std::move(reason));
}

// `key` serves the error text alone, so a caller can pass a longer path: Args::number gives
// "ClipStarted.token", parse_line plain "token".
Parsed<std::uint64_t> whole_number(const json::Value& v, std::string_view key) {
  auto r = json::read<std::uint64_t>(v);
  if (!r) return bad("`" + std::string(key) + "`: " + r.error().message);
  return *r;
}

// A field of a command: absent fields fail unless a fallback is given, and
// null never counts as absent.
class Args {
 public:
  // Keeps a reference and a view, not copies, so the JSON object and the command's name must
  // outlive it. any_command meets this by passing parts of the document that its own caller holds.
  Args(const json::Value& object, std::string_view command) : object_(object), command_(command) {}

  Parsed<std::string> text(std::string_view key) const {
    const json::Value* v = object_.find(key);
    if (v == nullptr) return missing(key);
    if (!v->is_string()) return wrong(key, "a string");
    return v->as_string();
  }
  // The one getter with a fallback: an absent flag is false, but "interrupt": null is refused as
  // not a boolean.
  Parsed<bool> flag(std::string_view key) const {
    const json::Value* v = object_.find(key);
    if (v == nullptr) return false;
    if (!v->is_bool()) return wrong(key, "a boolean");
    return v->as_bool();
  }
  Parsed<std::uint64_t> number(std::string_view key) const {
    const json::Value* v = object_.find(key);
    if (v == nullptr) return missing(key);
    return whole_number(*v, std::string(command_) + "." + std::string(key));
  }
  // JSON has no literals for the infinities and NaN, so these three come as strings. Any other
  // string, "3" included, is refused, as are null, arrays and objects.
  Parsed<engine::InputValue> value(std::string_view key) const {
    const json::Value* v = object_.find(key);
    if (v == nullptr) return missing(key);
    if (v->is_bool()) return engine::InputValue(v->as_bool());
    if (v->is_number()) return engine::InputValue(v->as_number());
    if (v->is_string()) {
      const std::string& s = v->as_string();
      if (s == "Infinity") return engine::InputValue(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return engine::InputValue(-std::numeric_limits<double>::infinity());
      if (s == "NaN") return engine::InputValue(std::numeric_limits<double>::quiet_NaN());
    }
    return wrong(key, R"(a boolean, a number, "Infinity", "-Infinity" or "NaN")");
  }

 private:
  std::unexpected<std::string> missing(std::string_view key) const {
    return bad(std::string(command_) + ": missing `" + std::string(key) + "`");
  }
  std::unexpected<std::string> wrong(std::string_view key, std::string_view expected) const {
    return bad(std::string(command_) + ": `" + std::string(key) + "` must be " +
               std::string(expected));
  }
  const json::Value& object_;
  std::string_view command_;
};

// Unwraps an expected into `var`, or returns its error from the function.
// `var` is a declarator, so it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TRY_ASSIGN(var, expr)                                     \
  auto var##_result = (expr);                                     \
  if (!var##_result) return bad(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

// Each TRY_ASSIGN declares two variables and may return, so the branches that use it need their
// braces. Fields are checked in the order written: an empty SetInput is refused for its missing
// `name`. Fields that a command does not ask for are passed over without an error.
Parsed<std::variant<engine::Command, Owner>> command_of(std::string_view name, const Args& a) {
  using Result = std::variant<engine::Command, Owner>;
  if (name == "SetInput") {
    TRY_ASSIGN(input, a.text("name"));
    TRY_ASSIGN(value, a.value("value"));
    TRY_ASSIGN(interrupt, a.flag("interrupt"));
    return Result(engine::SetInput{std::move(input), value, interrupt});
  }
  if (name == "FireTrigger") {
    TRY_ASSIGN(input, a.text("name"));
    TRY_ASSIGN(interrupt, a.flag("interrupt"));
    return Result(engine::FireTrigger{std::move(input), interrupt});
  }
  if (name == "Reset") return Result(engine::Reset{});
  if (name == "Start") {
    TRY_ASSIGN(at_zero, a.flag("at_zero"));
    return Result(engine::Start{at_zero});
  }
  if (name == "Tick") return Result(engine::Tick{});
  if (name == "ClipStarted") {
    TRY_ASSIGN(clip, a.text("name"));
    TRY_ASSIGN(token, a.number("token"));
    return Result(engine::ClipStarted{std::move(clip), token});
  }
  if (name == "MarkUnusable" || name == "MarkUsable") {
    TRY_ASSIGN(clip, a.text("name"));
    return Result(
        Owner{name == "MarkUsable" ? Owner::Call::mark_usable : Owner::Call::mark_unusable,
              std::move(clip)});
  }
  if (name == "SetSeed") {
    TRY_ASSIGN(seed, a.number("seed"));
    // run_run refuses 0 for --seed too, so set_seed gets no 0 by either way in.
    if (seed == 0) return bad("SetSeed: a seed of 0 is refused");
    return Result(Owner{Owner::Call::set_seed, {}, seed});
  }
  if (name == "ClipEnded" || name == "ClipFailed" || name == "Pose" || name == "Preview") {
    TRY_ASSIGN(n, a.text("name"));
    if (name == "ClipEnded") return Result(engine::ClipEnded{std::move(n)});
    if (name == "ClipFailed") return Result(engine::ClipFailed{std::move(n)});
    if (name == "Pose") return Result(engine::Pose{std::move(n)});
    return Result(engine::Preview{std::move(n)});
  }
  return bad("unknown command `" + std::string(name) + "`");
}

#undef TRY_ASSIGN
// NOLINTEND(bugprone-macro-parentheses)

Parsed<std::variant<engine::Command, Owner>> any_command(const json::Value& c) {
  // Exactly one member is required, so front() below exists and there is no doubt which command is
  // meant.
  if (!c.is_object() || c.members().size() != 1) {
    return bad("`command` must be an object with one member, the command's name");
  }
  const auto& [name, args] = c.members().front();
  if (!args.is_object()) return bad(name + ": its fields must be an object");
  return command_of(name, Args(args, name));
}

// Stops at the first thing wrong and touches no engine, so a refused line leaves the state of play
// as it was. For example {"at": 1500, "command": {"Tick": {}}} gives at 1500, token 0 and a Tick.
Parsed<Line> parse_line(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return bad(std::move(doc.error().message));
  if (!doc->is_object()) return bad("a line must be an object");
  Line line;
  for (const auto& [key, field] : {std::pair{"at", &line.at}, std::pair{"token", &line.token}}) {
    if (const json::Value* v = doc->find(key)) {
      auto n = whole_number(*v, key);
      if (!n) return bad(std::move(n.error()));
      *field = *n;
    }
  }
  const json::Value* c = doc->find("command");
  if (c == nullptr) return bad("missing `command`");
  auto command = any_command(*c);
  if (!command) return bad(std::move(command.error()));
  line.command = std::move(*command);
  return line;
}

// ---- output lines

json::Value name_only(std::string_view key, const std::string& name) {
  return json::Value::object({{std::string(key), json::Value(name)}});
}

// Gives {TAG: {FIELDS}}, the shape in which commands come in. The lambda is compiled once for each
// output type, and `if constexpr` keeps just the branch that fits that type's fields.
json::Value output_json(const engine::Output& o) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        json::Value body = json::Value::object();
        const char* tag = nullptr;
        if constexpr (std::is_same_v<T, engine::PlayClip>) {
          tag = "PlayClip";
          body.set("name", v.name);
          body.set("speed", v.speed);
          body.set("moves", v.moves);
        } else if constexpr (std::is_same_v<T, engine::ShowStill>) {
          tag = "ShowStill";
          body.set("node", v.node ? json::Value(*v.node) : json::Value(nullptr));
        } else if constexpr (std::is_same_v<T, engine::Preload>) {
          tag = "Preload";
          body = name_only("name", v.name);
        } else if constexpr (std::is_same_v<T, engine::PlaySound>) {
          tag = "PlaySound";
          body = name_only("name", v.name);
        } else if constexpr (std::is_same_v<T, engine::StopSounds>) {
          tag = "StopSounds";
          body.set("loops_only", v.loops_only);
        } else if constexpr (std::is_same_v<T, engine::PoseSet>) {
          tag = "PoseSet";
          body = name_only("name", v.name);
        } else if constexpr (std::is_same_v<T, engine::ClipInterrupted>) {
          tag = "ClipInterrupted";
          body = name_only("name", v.name);
        } else if constexpr (std::is_same_v<T, engine::TriggerDone>) {
          tag = "TriggerDone";
          body.set("name", v.name);
          body.set("used", v.used);
        } else {
          // Takes whatever type the branches above do not name, and compiles just if it has `code`
          // and `detail`. A new output type therefore needs its own branch before this one.
          tag = "Error";
          body.set("code", std::string(engine::code_name(v.code)));
          body.set("detail", v.detail ? json::Value(*v.detail) : json::Value(nullptr));
        }
        return json::Value::object({{tag, std::move(body)}});
      },
      o);
}

// The timer and the next clip are asked of the engine after the command has run, so they describe
// the state it left. Both are written as null when there is none, and an Owner call gives an empty
// `outputs` list.
std::string report(const engine::Engine& e, const std::vector<engine::Output>& outputs) {
  json::Value list = json::Value::array();
  for (const engine::Output& o : outputs)
    list.push(output_json(o));
  json::Value line = json::Value::object();
  line.set("outputs", std::move(list));
  const auto timer = e.next_timer();
  line.set("next_timer", timer ? json::Value(*timer) : json::Value(nullptr));
  const auto clip = e.next_clip();
  line.set("next_clip", clip ? json::Value(*clip) : json::Value(nullptr));
  return json::write_compact(line);
}

// ---- the subcommands

// Loads FILE; on a refusal prints it as check does. Exit code on failure.
std::expected<engine::Engine, int> load(std::string_view command, const std::string& path) {
  // An unreadable file is a usage error on standard error; a refused delivery is a result, so it
  // goes to standard output with the other exit code.
  const auto text = read_file(path);
  if (!text) {
    std::cerr << command << ": cannot read " << path << ": " << text.error() << '\n';
    return std::unexpected(exit_usage);
  }
  auto loaded = engine::load_delivery(*text);
  if (!loaded) {
    std::cout << engine::code_name(loaded.error().code) << ": " << loaded.error().message << '\n';
    return std::unexpected(exit_refused);
  }
  // `loaded` has another error type than this function's result, so the engine is moved out of it
  // into a new expected.
  return std::move(*loaded);
}

}  // namespace

// Owner calls are parsed in full before they are turned down, so {"SetSeed": {"seed": 0}} gets the
// message about the seed, and {"SetSeed": {"seed": 5}} gets "SetSeed: not an engine command".
std::expected<engine::Command, std::string> engine_command(const json::Value& command) {
  auto c = any_command(command);
  if (!c) return bad(std::move(c.error()));
  if (auto* e = std::get_if<engine::Command>(&*c)) return std::move(*e);
  return bad(command.members().front().first + ": not an engine command");
}

// The delivery has to load before the media are looked at, and "ok" is printed after both have
// passed, so a failure does not print it.
int run_check(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.options = {"--media"}});
  if (!parsed || parsed->operands.size() != 1) {
    std::cerr << "check: expected one FILE [--media DIR]\n";
    return exit_usage;
  }
  platform::set_stdout_binary();
  auto e = load("check", parsed->operands[0]);
  if (!e) return e.error();
  if (const std::optional<std::string> media = parsed->value("--media")) {
    const std::filesystem::path dir = base::path_from_utf8(*media);
    std::error_code ec;
    // With an error_code, a path that does not exist or cannot be examined gives false here and
    // does not throw.
    if (!std::filesystem::is_directory(dir, ec)) {
      std::cerr << "check: " << *media << " is not a folder\n";
      return exit_usage;
    }
    const auto library = player::read_library(*read_file(parsed->operands[0]));
    if (!library) {
      std::cout << "unreadable: " << library.error() << '\n';
      return exit_refused;
    }
    if (!check_media(*library, dir, std::cout)) return exit_refused;
  }
  std::cout << "ok\n";
  return exit_ok;
}

int run_run(std::span<const std::string_view> args) {
  const auto parsed = parse_args(args, {.options = {"--seed"}});
  // An unexpected argument is reported here. The other parse failure, an option without its value,
  // goes on to the seed check below, which returns for it; past that check `parsed` therefore
  // holds a value.
  if (!parsed && parsed.error().kind == ArgError::Kind::unexpected) {
    std::cerr << parsed.error().message("run") << '\n';
    return exit_usage;
  }
  // --seed without its number (the one value the parser can miss) is a bad seed.
  std::optional<std::uint64_t> seed;
  if (!parsed || parsed->has("--seed")) {
    const std::string s = parsed ? parsed->value("--seed").value_or("") : std::string();
    std::uint64_t n = 0;
    // The number must fill the whole text: "12x" stops early, the minus of "-1" is not read for an
    // unsigned type, and 18446744073709551616, one past the largest value, is out of range. A
    // missing number arrives as an empty string and gets the same message.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || n == 0) {
      std::cerr << "run: --seed wants a whole number from 1 to 2^64-1\n";
      return exit_usage;
    }
    seed = n;
  }
  const std::string path = parsed->operands.empty() ? std::string() : parsed->operands.front();
  if (path.empty()) {
    std::cerr << "run: no file given\n";
    return exit_usage;
  }
  platform::set_stdout_binary();
  auto loaded = load("run", path);
  if (!loaded) return loaded.error();
  engine::Engine& e = *loaded;
  // The seed is set before the first command is handled, so it holds for the whole run unless a
  // SetSeed line changes it.
  if (seed) e.set_seed(*seed);

  std::string text;
  while (std::getline(std::cin, text)) {
    // getline takes off the \n but leaves the \r of a Windows line ending.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    auto line = parse_line(text);
    if (!line) {
      // A bad line, an empty one included, gets an {"error": ...} line and the loop goes on, so
      // each line read has one line of answer. The flush lets a program at the other end of a pipe
      // read that answer before it sends its next command.
      json::Value error = json::Value::object({{"error", json::Value(line.error())}});
      std::cout << json::write_compact(error) << '\n' << std::flush;
      continue;
    }
    std::vector<engine::Output> outputs;
    if (const auto* c = std::get_if<engine::Command>(&line->command)) {
      outputs = e.handle(*c, line->at, line->token);
    } else {
      const Owner& o = std::get<Owner>(line->command);
      switch (o.call) {
        case Owner::Call::mark_unusable:
          e.mark_unusable(o.name);
          break;
        case Owner::Call::mark_usable:
          e.mark_usable(o.name);
          break;
        case Owner::Call::set_seed:
          e.set_seed(o.seed);
          break;
      }
    }
    std::cout << report(e, outputs) << '\n' << std::flush;
  }
  return exit_ok;
}

}  // namespace tool
