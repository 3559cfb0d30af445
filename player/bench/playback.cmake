# Steady playback's allocations and frame buffers, on a test clock (a test),
# and the playback benchmarks. Included by player/CMakeLists.txt.
set(demo_clips ${CMAKE_SOURCE_DIR}/tools/demo-character/tovi/clips)
pondel_add_test(NAME player_steady_playback_tests SOURCES bench/steady_playback_test.cpp LIBS pondel::player)
target_compile_definitions(player_steady_playback_tests PRIVATE
  MEDIA_DATA="${CMAKE_SOURCE_DIR}/media/tests/data" DEMO_CLIPS="${demo_clips}")

if(PONDEL_BENCHMARKS AND NOT WIN32)
  # player_playback_bench first-frame tools/demo-character/tovi
  # player_playback_bench steady media/tests/data/clip-200x400-sound.mp4 --tool pondel-tool
  add_executable(player_playback_bench bench/playback_bench.cpp
    ${CMAKE_SOURCE_DIR}/media/tests/counting_allocator.cpp)
  target_link_libraries(player_playback_bench PRIVATE pondel::player pondel::options)
  target_compile_definitions(player_playback_bench PRIVATE
    PONDEL_PYTHON="${PONDEL_PYTHON}" PONDEL_CANVAS_SERVER="${canvas_server}")
  # A short run, so that a benchmark that cannot run shows in the tests: a
  # two-second clip played past its end.
  add_test(NAME player_playback_bench_steady
    COMMAND player_playback_bench steady ${demo_clips}/away-look-200.mp4
      --seconds 1.5 --rounds 1 --threads 1)
endif()
