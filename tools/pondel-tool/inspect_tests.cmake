# inspect: the shell's readings, black-box. Files are compared whole.
set(inspect_data ${CMAKE_CURRENT_SOURCE_DIR}/tests/inspect)
foreach(case IN ITEMS
    "settings;settings.json;settings.expected;0"
    "settings;settings-bom.json;settings-defaults.expected;0"
    "settings;settings-missing.json;settings-defaults.expected;0"
    "character;character.json;character.expected;0"
    "character;character-missing-size.json;character-missing-size.expected;1"
    "character;character-bad-bundle.json;character-bad-bundle.expected;1")
  list(GET case 0 what)
  list(GET case 1 input)
  list(GET case 2 expected)
  list(GET case 3 exit)
  string(REGEX REPLACE "\\.json$" "" name "${input}")
  string(REPLACE "-" "_" name "${name}")
  add_test(NAME pondel_tool_inspect_${name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:pondel-tool> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DWHAT=${what} -DINPUT=${inspect_data}/${input} -DEXPECTED=${inspect_data}/${expected} -DEXIT=${exit}
      -P ${inspect_data}/compare_inspect.cmake)
endforeach()

add_test(NAME pondel_tool_inspect_cmdline
  COMMAND pondel-tool inspect cmdline "\"C:\\Program Files\\x.exe\" \"a b\" --installed --quit-running uninstall --restarted +42")
set_tests_properties(pondel_tool_inspect_cmdline PROPERTIES PASS_REGULAR_EXPRESSION
  "^\\[\"C:[\\\\]+Program Files[\\\\]+x\\.exe\",\"a b\",\"--installed\",\"--quit-running\",\"uninstall\",\"--restarted\",\"\\+42\"\\]\r?\n\\{\"installed\":true,\"quit_running\":\\{\"uninstall\":true\\},\"restarted\":42\\}\r?\n$")
add_test(NAME pondel_tool_inspect_cmdline_unreadable COMMAND pondel-tool inspect cmdline "app.exe --restarted -5")
set_tests_properties(pondel_tool_inspect_cmdline_unreadable PROPERTIES PASS_REGULAR_EXPRESSION
  "^\\[\"app\\.exe\",\"--restarted\",\"-5\"\\]\r?\n\\{\"installed\":false,\"quit_running\":null,\"restarted\":\"unreadable\"\\}\r?\n$")

# Wine sets ProgramFiles to the same folder itself.
add_test(NAME pondel_tool_inspect_installed COMMAND pondel-tool inspect installed "\\\\?\\C:\\Program Files\\Tovi\\app.exe")
add_test(NAME pondel_tool_inspect_not_installed COMMAND pondel-tool inspect installed "C:\\Program Files2\\app.exe")
set_tests_properties(pondel_tool_inspect_installed pondel_tool_inspect_not_installed PROPERTIES
  ENVIRONMENT "ProgramFiles=C:\\Program Files")
set_tests_properties(pondel_tool_inspect_installed PROPERTIES PASS_REGULAR_EXPRESSION
  "^true\r?\n\"C:[\\\\]Program Files[\\\\]Tovi[\\\\]app\\.exe\"\r?\n$")
set_tests_properties(pondel_tool_inspect_not_installed PROPERTIES PASS_REGULAR_EXPRESSION
  "^false\r?\n\"C:[\\\\]Program Files2[\\\\]app\\.exe\"\r?\n$")
