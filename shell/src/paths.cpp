/*
 * Builds and tests Windows paths as plain text, without touching the disk, and derives the app's
 * folders and instance names from the environment and the bundle id. base_folder prefers
 * environment values that are absolute paths and falls back to the temporary folder as given;
 * data_folder then puts the bundle id below the folder it receives.
 */
#include "shell/paths.hpp"

namespace shell {

namespace {

bool separator(char c) {
  return c == '\\' || c == '/';
}

bool drive_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of `name` when it is set to an absolute path.
std::optional<std::string_view> absolute_value(const Environment& env, std::string_view name) {
  const auto value = env.get(name);
  if (!value || !is_absolute_path(*value)) return std::nullopt;
  return value;
}

}  // namespace

// An empty folder gives the bare name, with no leading separator that would make it rooted.
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !separator(out.back())) out += '\\';
  out += name;
  return out;
}

std::optional<std::string> executable_folder(std::string_view executable_path) {
  const std::size_t last = executable_path.find_last_of("\\/");
  if (last == std::string_view::npos) return std::nullopt;
  // "C:\app.exe" lives in "C:\", not in the drive-relative "C:".
  const bool drive_root =
      last == 2 && executable_path[1] == ':' && drive_letter(executable_path[0]);
  return std::string(executable_path.substr(0, drive_root ? last + 1 : last));
}

bool is_absolute_path(std::string_view path) {
  // Needs the separator after the colon: "C:x" depends on the drive's current folder.
  if (path.size() >= 3 && drive_letter(path[0]) && path[1] == ':' && separator(path[2])) {
    return true;
  }
  // Two leading separators start a share or a "\\?\" path; a single one is relative to the current
  // drive.
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string base_folder(const Environment& env, std::string_view temp_folder) {
  if (const auto local = absolute_value(env, "LOCALAPPDATA")) return std::string(*local);
  if (const auto profile = absolute_value(env, "USERPROFILE")) {
    return join_path(join_path(*profile, "AppData"), "Local");
  }
  return std::string(temp_folder);
}

std::string data_folder(std::string_view base_folder, std::string_view bundle_id) {
  return join_path(base_folder, bundle_id);
}

InstanceNames instance_names(std::string_view bundle_id) {
  const std::string id(bundle_id);
  return {"Local\\" + id, "Pondel." + id, "Pondel." + id + ".character"};
}

}  // namespace shell
