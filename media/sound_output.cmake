# The real output path: open_audio_output on the default ALSA device, routed
# to a private PulseAudio null sink that CTest starts before and stops after.
if(NOT WIN32)
  set(pulse_dir ${CMAKE_CURRENT_BINARY_DIR}/pulse-test)
  add_executable(media_audio_output_tests tests/audio_output_test.cpp)
  target_link_libraries(media_audio_output_tests PRIVATE pondel::media_audio GTest::gtest GTest::gtest_main pondel::options)
  add_test(NAME media_pulse_server_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/pulse-test-server.sh start ${pulse_dir})
  add_test(NAME media_pulse_server_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/pulse-test-server.sh stop ${pulse_dir})
  add_test(NAME media_audio_output_pulse COMMAND media_audio_output_tests)
  set_tests_properties(media_pulse_server_start PROPERTIES FIXTURES_SETUP pulse_server)
  set_tests_properties(media_pulse_server_stop PROPERTIES FIXTURES_CLEANUP pulse_server)
  set_tests_properties(media_audio_output_pulse PROPERTIES FIXTURES_REQUIRED pulse_server
    ENVIRONMENT "HOME=${pulse_dir}/home;PONDEL_RECORD_DIR=${pulse_dir};PULSE_SERVER=unix:${pulse_dir}/pulse.sock;XDG_RUNTIME_DIR=${pulse_dir}/run;TSAN_OPTIONS=halt_on_error=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/audio_output.supp;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/audio_output_lsan.supp"
    TIMEOUT 60)
endif()
