// Where the app's files are, and the names of its system objects. Paths here
// are Windows path text in UTF-8 (backslashes, drive letters) as the system
// reports them; the Windows layer turns them into file system paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/environment.hpp"

namespace shell {

// Used when the system cannot tell the executable's path.
inline constexpr std::string_view fallback_executable_path = "character-app.exe";

inline constexpr std::string_view settings_file_name = "settings.json";
inline constexpr std::string_view crash_file_name = "crash.json";
inline constexpr std::string_view debug_log_name = "debug.log";
inline constexpr std::string_view character_file_name = "character.json";
inline constexpr std::string_view icon_file_name = "pet.ico";

// `folder` and `name` with one backslash between them.
std::string join_path(std::string_view folder, std::string_view name);

// The parent of `executable_path`, or nothing for a bare name (the
// fallback). A drive's root keeps its backslash ("C:\").
std::optional<std::string> executable_folder(std::string_view executable_path);

// "C:\..." or "C:/..." or a UNC path ("\\server\...", "\\?\...").
bool is_absolute_path(std::string_view path);

// The folder the per-user data lives under: LOCALAPPDATA, else USERPROFILE
// joined with AppData and Local, else `temp_folder` (the system's temporary
// folder). A value that is empty or not absolute is passed over.
std::string base_folder(const Environment& env, std::string_view temp_folder);

// The character's own folder below the base folder; the caller creates it.
std::string data_folder(std::string_view base_folder, std::string_view bundle_id);

struct InstanceNames {
  std::string mutex;            // "Local\<bundleId>": the session's namespace
  std::string control_class;    // "Pondel.<bundleId>", also the control window's title
  std::string character_class;  // "Pondel.<bundleId>.character"
};
InstanceNames instance_names(std::string_view bundle_id);

}  // namespace shell
