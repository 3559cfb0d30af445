// Links every third-party library the way the app does and does a little
// real work with each, so a missing decoder, system library or wrong static
// define shows up here rather than in the app.  Prints one line per library,
// "<name> <version> ...", then "deps-smoke: ok" (exit 0) or the failures.
//
//   pondel-deps-smoke                 versions and checks; no audio device is fine
//   pondel-deps-smoke --open-stream   also plays a short tone on the default output
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/random_seed.h>
#include <libswresample/swresample.h>
}
#include <curl/curl.h>
#include <dav1d/dav1d.h>
#include <nlohmann/json.hpp>
#include <portaudio.h>
#include <sodium.h>
#include <spng.h>
#include <zlib.h>

namespace {

int failures = 0;

void fail(const std::string& what) {
  std::cerr << "FAIL: " << what << '\n';
  ++failures;
}

std::string lavVersion(unsigned v) {
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}

void checkDav1d() {
  std::printf("dav1d %s\n", dav1d_version());
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 2;  // exercises its thread pool
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &settings) != 0) return fail("dav1d_open");
  dav1d_close(&ctx);
}

// A mono 16-bit WAV in memory, read back through a custom AVIOContext (the
// app's way: no protocols are built in), decoded and resampled to float.
struct MemFile {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
};

int memRead(void* opaque, std::uint8_t* buf, int size) {
  auto* f = static_cast<MemFile*>(opaque);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), f->data.size() - f->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<int>(n);
}

std::int64_t memSeek(void* opaque, std::int64_t offset, int whence) {
  auto* f = static_cast<MemFile*>(opaque);
  auto size = static_cast<std::int64_t>(f->data.size());
  if (whence & AVSEEK_SIZE) return size;
  whence &= ~AVSEEK_FORCE;
  std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(f->pos)
                      : whence == SEEK_END ? size
                                           : 0;
  if (base + offset < 0 || base + offset > size) return -1;
  f->pos = static_cast<std::size_t>(base + offset);
  return base + offset;
}

std::vector<std::uint8_t> makeWav(const std::vector<std::int16_t>& samples, int rate) {
  std::vector<std::uint8_t> w;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
  auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  tag("RIFF"), put(36 + dataBytes, 4), tag("WAVE");
  tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2),
      put(16, 2);
  tag("data"), put(dataBytes, 4);
  for (auto s : samples)
    put(static_cast<std::uint16_t>(s), 2);
  return w;
}

// Returns the number of samples that came out right, or -1.
int decodeWav(const std::vector<std::int16_t>& samples, int rate) {
  MemFile file{makeWav(samples, rate)};
  constexpr int kBuf = 4096;
  auto* ioBuf = static_cast<unsigned char*>(av_malloc(kBuf));
  AVIOContext* io = avio_alloc_context(ioBuf, kBuf, 0, &file, memRead, nullptr, memSeek);
  AVFormatContext* fmt = avformat_alloc_context();
  fmt->pb = io;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int good = -1;
  do {
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) {
      fail("avformat_open_input on in-memory wav");
      break;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0) break;
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) break;
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar);
    if (avcodec_open2(dec, codec, nullptr) < 0) break;
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, rate, &dec->ch_layout, dec->sample_fmt,
                            dec->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0)
      break;
    std::vector<float> out;
    auto drain = [&] {
      while (avcodec_receive_frame(dec, frame) == 0) {
        std::vector<float> chunk(static_cast<std::size_t>(frame->nb_samples) + 64);
        auto* dst = reinterpret_cast<std::uint8_t*>(chunk.data());
        int n =
            swr_convert(swr, &dst, static_cast<int>(chunk.size()),
                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + n);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream) {
        avcodec_send_packet(dec, pkt);
        drain();
      }
      av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    drain();
    good = 0;
    for (std::size_t i = 0; i < std::min(out.size(), samples.size()); ++i) {
      if (std::fabs(out[i] - static_cast<float>(samples[i]) / 32768.0F) < 1e-6F) ++good;
    }
  } while (false);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);  // leaves our custom pb alone
  if (io) av_freep(&io->buffer);
  avio_context_free(&io);
  return good;
}

void checkFfmpeg() {
  std::printf("avutil %s (FFmpeg %s)\n", lavVersion(avutil_version()).c_str(), av_version_info());
  std::printf("avcodec %s\n", lavVersion(avcodec_version()).c_str());
  std::printf("avformat %s\n", lavVersion(avformat_version()).c_str());
  std::printf("swresample %s\n", lavVersion(swresample_version()).c_str());
  av_log_set_level(AV_LOG_ERROR);
  av_get_random_seed();  // BCryptGenRandom on Windows

  for (const char* name :
       {"aac", "mp3float", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_u8"})
    if (!avcodec_find_decoder_by_name(name)) fail(std::string("decoder ") + name + " missing");
  for (const char* name : {"mp3", "wav"})
    if (!av_find_input_format(name)) fail(std::string("demuxer ") + name + " missing");
  for (AVCodecID id : {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3}) {
    AVCodecParserContext* p = av_parser_init(id);
    if (!p) fail(std::string("parser for ") + avcodec_get_name(id) + " missing");
    av_parser_close(p);
  }

  std::vector<std::int16_t> samples(4000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<std::int16_t>(std::lround(12000 * std::sin(static_cast<double>(i) * 0.05)));
  }
  int good = decodeWav(samples, 8000);
  if (good != static_cast<int>(samples.size())) {
    fail("wav decode+resample: " + std::to_string(good) + " of " + std::to_string(samples.size()) +
         " samples right");
  }
}

void checkZlibAndSpng() {
  std::printf("zlib %s\n", zlibVersion());
  std::printf("spng %s\n", spng_version_string());

  // 3x2 RGBA image through a PNG in memory and back.
  constexpr std::uint32_t kWidth = 3;
  constexpr std::uint32_t kHeight = 2;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 37);
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = kWidth;
  ihdr.height = kHeight;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(enc, &ihdr);
  int err =
      spng_encode_image(enc, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t pngSize = 0;
  void* png = err ? nullptr : spng_get_png_buffer(enc, &pngSize, &err);
  spng_ctx_free(enc);
  if (!png) return fail(std::string("spng encode: ") + spng_strerror(err));

  spng_ctx* dec = spng_ctx_new(0);
  spng_set_png_buffer(dec, png, pngSize);
  std::vector<std::uint8_t> back(pixels.size());
  err = spng_decode_image(dec, back.data(), back.size(), SPNG_FMT_RGBA8, 0);
  spng_ctx_free(dec);
  std::free(png);
  if (err) {
    fail(std::string("spng decode: ") + spng_strerror(err));
  } else if (back != pixels) {
    fail("spng round trip changed the pixels");
  }

  std::string text(1000, 'p');
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(text.size())));
  auto packedSize = static_cast<uLongf>(packed.size());
  std::string unpacked(text.size(), '\0');
  auto unpackedSize = static_cast<uLongf>(unpacked.size());
  if (compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()),
               static_cast<uLong>(text.size())) != Z_OK ||
      uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpackedSize, packed.data(),
                 packedSize) != Z_OK ||
      unpacked != text)
    fail("zlib round trip");
}

void checkCurl() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("curl_global_init");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::printf("curl %s (%s, zlib %s)\n", info->version,
              info->ssl_version ? info->ssl_version : "no TLS",
              info->libz_version ? info->libz_version : "none");
  bool https = false;
  for (const auto* p = info->protocols; *p; ++p)
    https |= std::string_view(*p) == "https";
  if (!https || !(info->features & CURL_VERSION_SSL)) fail("curl has no https");
#ifdef _WIN32
  if (!info->ssl_version || !std::string_view(info->ssl_version).contains("Schannel"))
    fail("curl is not using Schannel");
#endif
  CURL* easy = curl_easy_init();
  if (!easy) fail("curl_easy_init");
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

void checkSodium() {
  if (sodium_init() < 0) return fail("sodium_init");
  std::printf("sodium %s\n", sodium_version_string());
  unsigned char key[crypto_secretbox_KEYBYTES];
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(key, sizeof key);
  randombytes_buf(nonce, sizeof nonce);
  const std::string msg = "pondel";
  std::vector<unsigned char> box(crypto_secretbox_MACBYTES + msg.size());
  std::string opened(msg.size(), '\0');
  crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                        nonce, key);
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()), box.data(),
                                 box.size(), nonce, key) != 0 ||
      opened != msg)
    fail("sodium secretbox round trip");
}

void checkJson() {
  std::printf("nlohmann_json %d.%d.%d\n", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
              NLOHMANN_JSON_VERSION_PATCH);
  auto j = nlohmann::json::parse(R"({"a":[1,2,3],"b":"x"})");
  if (j["a"][2] != 3 || j.dump() != R"({"a":[1,2,3],"b":"x"})") fail("json round trip");
}

struct Tone {
  double phase = 0, step = 0;
  unsigned long frames = 0;
};

int toneCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* user) {
  auto* tone = static_cast<Tone*>(user);
  auto* out = static_cast<float*>(output);
  for (unsigned long i = 0; i < frames; ++i) {
    auto v = static_cast<float>(0.05 * std::sin(tone->phase));
    tone->phase += tone->step;
    out[2 * i] = out[2 * i + 1] = v;
  }
  tone->frames += frames;
  return paContinue;
}

// Without an audio device (Wine without ALSA, a CI box) this must report it
// and carry on, unless a stream was asked for.
void checkPortAudio(bool openStream) {
  std::printf("portaudio %s\n", Pa_GetVersionText());
  PaError err = Pa_Initialize();
  if (err != paNoError) {
    std::printf("portaudio: no output device (%s)\n", Pa_GetErrorText(err));
    if (openStream) fail("Pa_Initialize");
    return;
  }
#ifdef _WIN32
  if (Pa_HostApiTypeIdToHostApiIndex(paWASAPI) < 0) fail("portaudio was built without WASAPI");
#endif
  PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info = dev == paNoDevice ? nullptr : Pa_GetDeviceInfo(dev);
  if (!info) {
    std::printf("portaudio: no output device\n");
    if (openStream) fail("no default output device");
  } else {
    std::printf("portaudio output: %s (%s)\n", info->name, Pa_GetHostApiInfo(info->hostApi)->name);
  }
  if (info && openStream) {
    PaStreamParameters params{};
    params.device = dev;
    params.channelCount = 2;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    Tone tone;
    tone.step = 2 * 3.14159265358979 * 440 / info->defaultSampleRate;
    PaStream* stream = nullptr;
    err = Pa_OpenStream(&stream, nullptr, &params, info->defaultSampleRate,
                        paFramesPerBufferUnspecified, paNoFlag, toneCallback, &tone);
    if (err == paNoError) err = Pa_StartStream(stream);
    if (err == paNoError) {
      Pa_Sleep(300);
      err = Pa_StopStream(stream);
    }
    if (stream) Pa_CloseStream(stream);
    if (err != paNoError) {
      fail(std::string("stream: ") + Pa_GetErrorText(err));
    } else if (tone.frames == 0) {
      fail("stream ran but the callback was never called");
    } else {
      std::printf("stream ok (%lu frames at %.0f Hz)\n", tone.frames, info->defaultSampleRate);
    }
  }
  Pa_Terminate();
}

}  // namespace

int main(int argc, char** argv) {
  bool openStream = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--open-stream") {
      openStream = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--open-stream]\n";
      return 2;
    }
  }
  checkDav1d();
  checkFfmpeg();
  checkZlibAndSpng();
  checkCurl();
  checkPortAudio(openStream);
  checkSodium();
  checkJson();
  if (failures) {
    std::printf("deps-smoke: %d FAILED\n", failures);
    return 1;
  }
  std::printf("deps-smoke: ok\n");
  return 0;
}
