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
else()
  # Under Wine (the emulator), two ways: ALSA's null device as the default in
  # the test's own HOME, so that Wine offers a WASAPI endpoint; and no audio
  # driver at all.
  add_executable(media_wine_audio_tests tests/wine_audio_test.cpp)
  target_link_libraries(media_wine_audio_tests PRIVATE pondel::media_audio GTest::gtest GTest::gtest_main pondel::options)
  set(null_home ${CMAKE_CURRENT_BINARY_DIR}/wine-null-audio-home)
  file(WRITE ${null_home}/.asoundrc "pcm.!default { type null }\n")
  # (sh -c: the test keeps the caller's Wine prefix, found through the old HOME.)
  set(wine_run ": \"\${PONDEL_CACHE:=\$HOME/.cache/pondel}\" && HOME=\"\$1\" && export PONDEL_CACHE HOME && shift && exec \"\$@\"")
  add_test(NAME media_wine_audio_null_device
    COMMAND sh -c "${wine_run}" sh ${null_home} ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:media_wine_audio_tests> --gtest_filter=WineAudio.NullDevice*)
  # winepulse is off so that a sound server on the machine cannot stand in.
  set_tests_properties(media_wine_audio_null_device PROPERTIES
    ENVIRONMENT "WINEDLLOVERRIDES=winepulse.drv=d" TIMEOUT 120)
  add_test(NAME media_wine_audio_no_device
    COMMAND sh -c "${wine_run}" sh ${null_home} ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:media_wine_audio_tests> --gtest_filter=WineAudio.WithoutADevice*)
  set_tests_properties(media_wine_audio_no_device PROPERTIES
    ENVIRONMENT "WINEDLLOVERRIDES=winealsa.drv,winepulse.drv=d" TIMEOUT 120)
endif()
