/*
 * Keeps a single crash record as JSON at a path the caller gives, and builds the short texts that
 * say where a run stopped. A record is saved unreported or reported: unreported_crash returns it
 * only in the first state, and mark_crash_reported moves it to the second once the caller is done
 * with it. in_a_row_after derives the next count from the previous record. panic_at, fault_at and
 * stall_at each make a text for one way of stopping.
 */
#include "shell/crash.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/files.hpp"
#include "shell/log.hpp"

namespace shell {

namespace {

// stall_at uses the phase number as the index, so the order here is part of the meaning: 3 is
// "player". Inserting a label shifts those behind it.
constexpr std::array<std::string_view, 8> phase_labels = {
    "messages", "deferred", "notices", "player", "draw", "shows", "other", "waiting"};

// Reads one member into `out`; after the first error the others are skipped.
template <class T>
void take(const json::Object& object, std::string_view key, T& out,
          std::optional<json::Error>& error) {
  if (error) return;
  auto value = object.get<T>(key);
  if (value) {
    out = std::move(*value);
  } else {
    error = std::move(value.error());
  }
}

// The keys must stay the same as in write_crash, or records it saved can no longer be read.
std::expected<Crash, json::Error> read_fields(const json::Value& value) {
  auto object = json::Object::of(value);
  if (!object) return std::unexpected(object.error());
  Crash crash;
  std::optional<json::Error> error;
  take(*object, "kind", crash.kind, error);
  take(*object, "at", crash.at, error);
  take(*object, "thread", crash.thread, error);
  take(*object, "message", crash.message, error);
  take(*object, "unix", crash.unix_seconds, error);
  take(*object, "inARow", crash.in_a_row, error);
  take(*object, "restarted", crash.restarted, error);
  take(*object, "reported", crash.reported, error);
  if (error) return std::unexpected(std::move(*error));
  return crash;
}

// Sixteen digits hold any 64-bit value, so to_chars cannot run out of room. The width only pads:
// hex(5, 8) gives "00000005", and a longer number is not cut.
std::string hex(std::uint64_t n, int width = 0) {
  std::array<char, 16> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), n, 16);
  std::string out(digits.data(), result.ptr);
  if (std::cmp_less(out.size(), width))
    out.insert(0, static_cast<std::size_t>(width) - out.size(), '0');
  return out;
}

// Accepts both kinds of slash. A path that ends in one gives an empty name, which fault_at shows
// as "?".
std::string file_name_part(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string write_crash(const Crash& crash) {
  const json::Value value = json::Value::object({
      {"kind", crash.kind},
      {"at", crash.at},
      {"thread", crash.thread},
      {"message", crash.message},
      {"unix", crash.unix_seconds},
      {"inARow", crash.in_a_row},
      {"restarted", crash.restarted},
      {"reported", crash.reported},
  });
  return json::write_indented(value);
}

std::expected<Crash, std::string> read_crash(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error().message));
  auto crash = read_fields(*value);
  if (!crash) return std::unexpected(std::move(crash.error().message));
  return std::move(*crash);
}

// A file that is absent, unreadable or malformed gives nullopt alike; callers cannot tell these
// from "no crash".
std::optional<Crash> load_crash(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto crash = read_crash(*text);
  if (!crash) return std::nullopt;
  return std::move(*crash);
}

std::expected<void, std::string> save_crash(const Crash& crash, const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  // Appended to the full name, so the temporary file lies in the same folder as the record and
  // "a.json" gives "a.json.tmp".
  temporary += ".tmp";
  auto saved = platform::write_file_atomically(path, write_crash(crash), temporary);
  if (!saved) return std::unexpected(std::move(saved.error().text));
  return {};
}

// A gap of exactly chain_break_seconds still continues the row, and so does a negative one after
// the clock was set back. The count stays at its maximum instead of wrapping to 0, which would
// look like a fresh start.
std::uint32_t in_a_row_after(const std::optional<Crash>& previous, std::int64_t now_unix) {
  if (!previous || now_unix - previous->unix_seconds > chain_break_seconds) return 1;
  return previous->in_a_row == std::numeric_limits<std::uint32_t>::max() ? previous->in_a_row
                                                                         : previous->in_a_row + 1;
}

std::string panic_at(const std::source_location& where) {
  std::vector<std::string_view> parts;
  std::string_view path = where.file_name();
  while (!path.empty()) {
    const std::size_t slash = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  std::string file;
  const std::size_t first = parts.size() > 3 ? parts.size() - 3 : 0;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) file += '/';
    file += parts[i];
  }
  return file + ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
}

// An offset into a module stays comparable between runs that load it at different addresses, so
// the bare address is used only when no module is known. Offset 16 in "b.dll" with code 5 gives
// "b.dll+0x10 (0x00000005)".
std::string fault_at(const std::optional<ModuleOffset>& module, std::uint64_t address,
                     std::uint32_t code) {
  if (module) {
    std::string name = file_name_part(module->module_path);
    if (name.empty()) name = "?";
    return name + "+0x" + hex(module->offset) + " (0x" + hex(code, 8) + ")";
  }
  return "0x" + hex(address) + " (0x" + hex(code, 8) + ")";
}

// A number beyond the labels is still reported, as "phase 9" for 9.
std::string stall_at(std::uint8_t phase) {
  if (phase < phase_labels.size()) return std::string(phase_labels.at(phase));
  return "phase " + std::to_string(phase);
}

std::optional<Crash> unreported_crash(const std::filesystem::path& path) {
  std::optional<Crash> crash = load_crash(path);
  if (!crash || crash->reported) return std::nullopt;
  log("rescue", "the last run stopped: " + crash->kind + " at " + crash->at + " (thread " +
                    crash->thread + ")");
  return crash;
}

// A record that is gone or unreadable also differs from the given one, so nothing is written in
// that case.
void mark_crash_reported(const Crash& crash, const std::filesystem::path& path) {
  // A record written since (this run failed too) waits for its own report.
  if (load_crash(path) != crash) return;
  Crash reported = crash;
  reported.reported = true;
  // If saving fails, the record on disk keeps its old state and unreported_crash can return it
  // again.
  if (auto saved = save_crash(reported, path); !saved) {
    log("rescue", "cannot mark the crash record reported: " + saved.error());
  }
}

}  // namespace shell
