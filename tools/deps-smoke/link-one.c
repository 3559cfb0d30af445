/* Uses one library through its pondel:: target alone.  The smoke program
   links every target together, which would hide a target that lacks one of
   its own link dependencies; built one per target, that fails to link here. */
#if defined(ONLY_avformat)
#include <libavformat/avformat.h>
static int use(void) {
  AVFormatContext* ctx = avformat_alloc_context();
  avformat_free_context(ctx);
  return av_find_input_format("wav") == NULL;
}
#elif defined(ONLY_avcodec)
#include <libavcodec/avcodec.h>
static int use(void) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  int err = avcodec_open2(ctx, codec, NULL);
  avcodec_free_context(&ctx);
  return err;
}
#elif defined(ONLY_swresample)
#include <libswresample/swresample.h>
static int use(void) {
  SwrContext* swr = swr_alloc();
  swr_free(&swr);
  return 0;
}
#elif defined(ONLY_avutil)
#include <libavutil/random_seed.h>
static int use(void) { return (int)(av_get_random_seed() & 0); }
#elif defined(ONLY_spng)
#include <spng.h>
static int use(void) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  struct spng_ihdr ihdr = {1, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  unsigned char pixel[4] = {0};
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_ihdr(ctx, &ihdr);
  int err = spng_encode_image(ctx, pixel, sizeof pixel, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  return err;
}
#elif defined(ONLY_zlib)
#include <zlib.h>
static int use(void) {
  Bytef out[64];
  uLongf size = sizeof out;
  return compress(out, &size, (const Bytef*)"abc", 3);
}
#elif defined(ONLY_curl)
#include <curl/curl.h>
static int use(void) {
  CURL* easy;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, "https://127.0.0.1:1/");
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return 0;
}
#elif defined(ONLY_portaudio)
#include <portaudio.h>
static int use(void) {
  if (Pa_Initialize() != paNoError) return 1;
  Pa_GetDefaultOutputDevice();
  return Pa_Terminate();
}
#elif defined(ONLY_sodium)
#include <sodium.h>
static int use(void) {
  unsigned char buf[8];
  if (sodium_init() < 0) return 1;
  randombytes_buf(buf, sizeof buf);
  return 0;
}
#elif defined(ONLY_expat)
#include <expat.h>
static int use(void) {
  XML_Parser parser = XML_ParserCreate(NULL);
  if (parser == NULL) return 1;
  int ok = XML_Parse(parser, "<a/>", 4, XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok ? 0 : 1;
}
#elif defined(ONLY_dav1d)
#include <dav1d/dav1d.h>
static int use(void) {
  Dav1dSettings settings;
  Dav1dContext* ctx;
  dav1d_default_settings(&settings);
  if (dav1d_open(&ctx, &settings) != 0) return 1;
  dav1d_close(&ctx);
  return 0;
}
#else
#error "define ONLY_<library>"
#endif

int main(void) { return use(); }
