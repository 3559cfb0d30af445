// Every picture of a clip decoded once with dav1d and copied out, so the
// composer can be run on real pictures without the decoder in the way.
// Shared by the composer benchmark and the composer's regression test.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dav1d/dav1d.h>

#include "media/compose.hpp"
#include "media/mp4.hpp"
#include "media/still.hpp"
#include "platform/files.hpp"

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

inline void keep_plane(std::vector<std::uint8_t>& out, const void* data, std::ptrdiff_t stride,
                       std::size_t rows) {
  out.resize(static_cast<std::size_t>(stride) * rows);
  std::memcpy(out.data(), data, out.size());
}

inline bool keep_picture(const Dav1dPicture& p, std::vector<OwnedPicture>& out) {
  if (p.p.bpc != 8) return false;
  OwnedPicture o;
  o.w = static_cast<std::uint32_t>(p.p.w);
  o.h = static_cast<std::uint32_t>(p.p.h);
  switch (p.p.layout) {
    case DAV1D_PIXEL_LAYOUT_I400:
      o.layout = Layout::I400;
      break;
    case DAV1D_PIXEL_LAYOUT_I420:
      o.layout = Layout::I420;
      break;
    case DAV1D_PIXEL_LAYOUT_I422:
      o.layout = Layout::I422;
      break;
    default:
      o.layout = Layout::I444;
      break;
  }
  o.y_stride = p.stride[0];
  keep_plane(o.y, p.data[0], p.stride[0], o.h);
  if (o.layout != Layout::I400) {
    const std::uint32_t sv = o.layout == Layout::I420 ? 1 : 0;
    o.c_stride = p.stride[1];
    keep_plane(o.u, p.data[1], p.stride[1], (o.h + sv) >> sv);
    keep_plane(o.v, p.data[2], p.stride[1], (o.h + sv) >> sv);
  }
  if (p.seq_hdr != nullptr)
    o.colour = SequenceColour{static_cast<int>(p.seq_hdr->mtrx), p.seq_hdr->color_range};
  out.push_back(std::move(o));
  return true;
}

inline void no_release(const std::uint8_t*, void*) {}

// Decodes the clip's video track with dav1d alone, in coded order, handing
// each picture to `on_picture` (which returns false to stop). False when the
// clip cannot be read or decoded, or when `on_picture` stopped.
template <class OnPicture>
bool for_each_clip_picture(const std::string& path, int threads, OnPicture&& on_picture) {
  const auto text = platform::read_file(path);
  if (!text) return false;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  auto movie = parse_mp4(bytes);
  if (!movie) return false;
  const Mp4Track* video = nullptr;
  for (const auto& tr : movie->tracks) {
    if (tr.kind == TrackKind::Video) video = &tr;
  }
  if (video == nullptr) return false;
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.n_threads = threads;
  Dav1dContext* c = nullptr;
  if (dav1d_open(&c, &s) < 0) return false;
  std::size_t next = 0;
  Dav1dData data{};
  int empty_gets = 0;
  bool ok = true;
  while (ok && empty_gets < 2) {
    if (data.data == nullptr && next < video->samples.size()) {
      const auto& smp = video->samples[next++];
      dav1d_data_wrap(&data, bytes.data() + smp.offset, smp.size, no_release, nullptr);
    }
    if (data.data != nullptr) {
      empty_gets = 0;
      const int r = dav1d_send_data(c, &data);
      if (r < 0 && r != DAV1D_ERR(EAGAIN)) ok = false;
    }
    Dav1dPicture p{};
    const int r = dav1d_get_picture(c, &p);
    if (r == 0) {
      ok = on_picture(p);
      dav1d_picture_unref(&p);
    } else if (r != DAV1D_ERR(EAGAIN)) {
      ok = false;
    } else if (data.data == nullptr && next == video->samples.size()) {
      ++empty_gets;
    }
  }
  dav1d_data_unref(&data);
  dav1d_close(&c);
  return ok;
}

// Empty when the clip cannot be read or decoded.
inline std::vector<OwnedPicture> decode_clip_pictures(const std::string& path) {
  std::vector<OwnedPicture> pictures;
  const bool ok = for_each_clip_picture(
      path, 1, [&](const Dav1dPicture& p) { return keep_picture(p, pictures); });
  if (!ok) return {};
  return pictures;
}

}  // namespace media::bench
