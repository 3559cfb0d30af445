# Steady playback's allocations and frame buffers, on a test clock (a test),
# and the playback benchmarks. Included by player/CMakeLists.txt.
set(demo_clips ${CMAKE_SOURCE_DIR}/tools/demo-character/tovi/clips)
pondel_add_test(NAME player_steady_playback_tests SOURCES bench/steady_playback_test.cpp LIBS pondel::player)
target_compile_definitions(player_steady_playback_tests PRIVATE
  MEDIA_DATA="${CMAKE_SOURCE_DIR}/media/tests/data" DEMO_CLIPS="${demo_clips}")
