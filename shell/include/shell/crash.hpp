// The crash record ("crash.json" in the data folder) and the rules around it:
// the chain of failures in a row, the texts that say where a failure
// happened, and the report at the next start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace shell {

struct Crash {
  std::string kind;               // "panic", "fault" or "stuck"
  std::string at;                 // see the *_at functions below
  std::string thread;             // "main", another thread's name, or "" when unnamed
  std::string message;            // empty for a fault
  std::int64_t unix_seconds = 0;  // "unix"
  std::uint32_t in_a_row = 1;
  bool restarted = false;
  bool reported = false;
  friend bool operator==(const Crash&, const Crash&) = default;
};

// Indented by two spaces, keys in the record's order ("inARow" for in_a_row).
std::string write_crash(const Crash& crash);
std::expected<Crash, std::string> read_crash(std::string_view text);

// A file that is missing or does not read counts as no record.
std::optional<Crash> load_crash(const std::filesystem::path& path);
// Through a temporary file renamed over the record.
std::expected<void, std::string> save_crash(const Crash& crash, const std::filesystem::path& path);

// Failures more than this many seconds apart start a new chain.
inline constexpr std::int64_t chain_break_seconds = 120;
// The failure that makes a chain this long stays closed.
inline constexpr std::uint32_t chain_limit = 4;

// inARow of a failure at `now_unix`, after the record `previous`.
std::uint32_t in_a_row_after(const std::optional<Crash>& previous, std::int64_t now_unix);

// Panic: "file:line:column", the file as the last three components of the
// source path joined with "/".
std::string panic_at(const std::source_location& where);
// Fault: "module.dll+0x1a2b (0xc0000005)" when the module is known (its name
// without folders, "?" when nothing is left), else "0x7ff61a2b (0xc0000005)".
struct ModuleOffset {
  std::string module_path;
  std::uint64_t offset = 0;
};
std::string fault_at(const std::optional<ModuleOffset>& module, std::uint64_t address,
                     std::uint32_t code);
// Stall: the main loop's phase label ("messages" ... "waiting"); an unknown
// phase gives "phase N".
std::string stall_at(std::uint8_t phase);

// At start-up: the record of the last run when it was not reported yet;
// "[rescue] the last run stopped: ..." is logged. The caller sends it to
// analytics (Analytics::track_crash) and marks it reported once the host took
// it, so that a run that fails again before that still leaves it unreported.
std::optional<Crash> unreported_crash(const std::filesystem::path& path);
// Writes `crash` back as reported, unless the file holds another record by
// now. A failed write is logged.
void mark_crash_reported(const Crash& crash, const std::filesystem::path& path);

}  // namespace shell
