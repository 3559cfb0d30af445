// The kept release in a canvas folder: release.json (the commit point of a
// kept release), the files its delivery needs, and the local delivery the
// player plays offline.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "player/error.hpp"

namespace player {

struct KeptReleaseFile {
  std::string release_id;
  std::uint64_t number = 0;
  json::Value delivery;
};

// Nothing when release.json is missing or not exactly as written.
std::optional<KeptReleaseFile> read_kept_release(const std::filesystem::path& canvas_folder);
std::string release_json_text(const json::Value& delivery, std::string_view release_id,
                              std::uint64_t number);

// Every media URL of the delivery's runtime graph, without duplicates, in
// the order they appear: the files the catalogue plays. A delivery that
// cannot be read is a bad delivery.
std::expected<std::vector<std::string>, ContentError> delivery_files(const json::Value& delivery);

// The delivery with every http(s) URL of `urls` replaced by its kept path,
// serialized compactly with sorted keys.
std::string local_delivery(const std::filesystem::path& files_folder, const json::Value& delivery,
                           std::span<const std::string> urls);

bool is_kept(const std::filesystem::path& files_folder, std::string_view url);

struct KeptRelease {
  std::string release_id;
  std::uint64_t number = 0;
  std::string delivery_text;  // the local delivery
};

// Removes from the files folder everything the kept release does not name
// (leftover .part files, older releases' files). Opening a KeptStore does it.
void prune_files(const std::filesystem::path& canvas_folder);
// Start-up: the kept release when every file it names is kept.
std::optional<KeptRelease> load_kept_release(const std::filesystem::path& canvas_folder);

}  // namespace player
