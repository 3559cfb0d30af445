// Any text either refuses or reads to settings whose written form reads back
// to the same values and writes the same text again; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = shell::read_settings(text);
  if (!settings) return 0;
  const std::string written = shell::settings_text(*settings);
  auto again = shell::read_settings(written);
  if (!again || !(*again == *settings)) std::abort();
  if (shell::settings_text(*again) != written) std::abort();
  return 0;
}
