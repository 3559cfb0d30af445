// Whether two delivery documents are the same release with the same graph,
// apart from where their media files are: a check that only re-signed the
// URLs, or the kept copy of the delivery that plays from local files.
#pragma once

#include <string_view>

namespace player {

// Both parse as objects whose runtimeGraph is an object, their "/release/id"
// values are equal (missing counts as null), and the graphs are equal with
// every media reference taken as "". Anything unreadable: false.
bool same_content(std::string_view a, std::string_view b);

// A string that names a media file: an http, https, blob, data or file URL
// (the scheme in any case), or an absolute path of a kept file (its last
// folder "files", its name 64 hexadecimal digits, "." and an extension).
bool is_media_reference(std::string_view s);

}  // namespace player
