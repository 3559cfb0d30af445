// Still pictures: a PNG drawn at the character's size, in the same
// premultiplied BGRA form as video frames.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "media/error.hpp"
#include "media/frame.hpp"

namespace media {

// A file that cannot be read fails with kind Io and the system's text.
std::expected<FrameBuffer, MediaError> decode_still(const std::filesystem::path& path,
                                                    std::uint32_t width, std::uint32_t height);

// The same from bytes already in memory (the file read is the only difference).
std::expected<FrameBuffer, MediaError> decode_still_bytes(std::span<const std::uint8_t> png,
                                                          std::uint32_t width,
                                                          std::uint32_t height);

// An 8-bit RGBA PNG of a frame with the premultiplication undone, for looking at.
std::expected<std::vector<std::uint8_t>, MediaError> encode_png_straight(const FrameBuffer& frame);

}  // namespace media
