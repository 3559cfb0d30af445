# The sound side of pondel::media: decoding (libavcodec/libavformat), the
# mixer, and the audio output over PortAudio. Included by media/CMakeLists.txt.
target_sources(pondel_media PRIVATE
  src/sound_codec.cpp
  src/sound_decode.cpp
  src/sound_file.cpp
  src/mixer.cpp)
target_link_libraries(pondel_media PRIVATE pondel::avformat pondel::avcodec pondel::swresample pondel::avutil)

set(sound_data ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/sound)
pondel_add_test(NAME media_sound_tests SOURCES tests/sound_test.cpp LIBS pondel::media pondel::base pondel::platform)
target_compile_definitions(media_sound_tests PRIVATE SOUND_DATA="${sound_data}")

pondel_add_test(NAME media_mixer_tests SOURCES tests/mixer_test.cpp tests/counting_allocator.cpp LIBS pondel::media)

pondel_add_fuzzer(NAME fuzz_sound_file SOURCES fuzz/sound_file_fuzz.cpp LIBS pondel::media MAX_TOTAL_TIME 30)

if(PONDEL_BENCHMARKS AND NOT WIN32)
  # media_sound_bench [CLIP.mp4]: the audio callback, and decode_clip_sound.
  add_executable(media_sound_bench bench/sound_bench.cpp tests/counting_allocator.cpp)
  target_link_libraries(media_sound_bench PRIVATE pondel::media pondel::platform benchmark::benchmark pondel::options)
endif()

add_library(pondel_media_audio STATIC src/audio_output.cpp)
target_link_libraries(pondel_media_audio PUBLIC pondel::media PRIVATE pondel::platform pondel::portaudio pondel::options)
add_library(pondel::media_audio ALIAS pondel_media_audio)
include(${CMAKE_CURRENT_SOURCE_DIR}/sound_output.cmake OPTIONAL)
