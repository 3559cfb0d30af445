// Every picture of a clip decoded once, as the decoding thread reads it,
// and copied out, so the composer can be run on real pictures without the
// decoder in the way. Shared by the composer benchmark and the composer's
// regression test.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <dav1d/dav1d.h>

#include "clip_video.hpp"
#include "media/compose.hpp"

namespace media::bench {

struct OwnedPicture {
  std::uint32_t w = 0, h = 0;
  Layout layout = Layout::I420;
  std::vector<std::uint8_t> y, u, v;
  std::ptrdiff_t y_stride = 0, c_stride = 0;
  std::optional<SequenceColour> colour;

  PictureView view() const {
    PictureView p;
    p.width = w;
    p.height = h;
    p.layout = layout;
    p.luma = y.data();
    p.luma_stride = y_stride;
    if (layout != Layout::I400) {
      p.u = u.data();
      p.v = v.data();
      p.chroma_stride = c_stride;
    }
    p.colour = colour;
    return p;
  }
};

inline void keep_plane(std::vector<std::uint8_t>& out, const std::uint8_t* data,
                       std::ptrdiff_t stride, std::size_t rows) {
  out.resize(static_cast<std::size_t>(stride) * rows);
  std::memcpy(out.data(), data, out.size());
}

inline OwnedPicture keep_picture(const PictureView& p) {
  OwnedPicture o;
  o.w = p.width;
  o.h = p.height;
  o.layout = p.layout;
  o.y_stride = p.luma_stride;
  keep_plane(o.y, p.luma, p.luma_stride, o.h);
  if (o.layout != Layout::I400) {
    const std::uint32_t rows = chroma_shift(o.layout).height(o.h);
    o.c_stride = p.chroma_stride;
    keep_plane(o.u, p.u, p.chroma_stride, rows);
    keep_plane(o.v, p.v, p.chroma_stride, rows);
  }
  o.colour = p.colour;
  return o;
}

// Decodes the clip's video track, in coded order, handing each picture to
// `on_picture` (which returns false to stop). False when the clip cannot be
// read or decoded, or when `on_picture` stopped.
template <class OnPicture>
bool for_each_clip_picture(const std::filesystem::path& path, int threads, OnPicture&& on_picture) {
  const auto clip = load_clip(path);
  if (!clip) return false;
  Av1Feed feed(clip->bytes(), clip->video_track());
  if (!feed.open(threads)) return false;
  for (;;) {
    Dav1dPicture p{};
    const Av1Feed::Fetch got = feed.fetch(p);
    if (got != Av1Feed::Fetch::picture) return got == Av1Feed::Fetch::end;
    const bool more = on_picture(p);
    dav1d_picture_unref(&p);
    if (!more) return false;
  }
}

// Empty when the clip cannot be read or decoded.
inline std::vector<OwnedPicture> decode_clip_pictures(const std::filesystem::path& path) {
  std::vector<OwnedPicture> pictures;
  const bool ok = for_each_clip_picture(path, 1, [&](const Dav1dPicture& p) {
    const std::optional<PictureView> view = view_of(p);
    if (view) pictures.push_back(keep_picture(*view));
    return view.has_value();
  });
  if (!ok) return {};
  return pictures;
}

}  // namespace media::bench
