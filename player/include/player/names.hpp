// Kept file names of media URLs, and the canvas key that names a canvas
// folder: both derived from URLs alone, so every thread and every run agree.
#pragma once

#include <string>
#include <string_view>

namespace player {

// The URL's path (host, query and fragment dropped), percent-decoded, as
// UTF-8 with invalid sequences replaced by U+FFFD.
std::string decoded_path(std::string_view url);
// hash of the decoded path + "." + extension (or "bin"): the same file
// reached through differently signed URLs has one name.
std::string file_name(std::string_view url);
// The last "/" segment of the decoded path, for error texts.
std::string display_name(std::string_view url);
// First 16 hex digits of the SHA-256 of the URL without its query.
std::string canvas_key(std::string_view canvas_url);
bool is_http_url(std::string_view url);  // "http://" or "https://", any case

}  // namespace player
