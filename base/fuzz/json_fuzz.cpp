// Any input either parses, and then writes out text that parses back to the
// same tree, or fails with a positioned message; nothing crashes. nlohmann-json
// judges each verdict (json_oracle.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../tests/json_oracle.hpp"
#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::string difference = json_oracle::compare(text); !difference.empty()) {
    std::fprintf(stderr, "differs from nlohmann-json: %s\n", difference.c_str());
    std::abort();
  }
  auto parsed = json::parse(text);
  if (!parsed) {
    if (parsed.error().message.find(" at line ") == std::string_view::npos) std::abort();
    return 0;
  }
  // Keeping ends changes the layout, never the tree.
  auto ended = json::parse(text, {.end_positions = true});
  if (!ended || !(*ended == *parsed)) std::abort();
  // Room made ahead fits what is then written.
  if (json::compact_size(*parsed, json::KeyOrder::as_given) !=
      json::write_compact(*parsed).size()) {
    std::abort();
  }
  for (const std::string& written :
       {json::write_compact(*parsed), json::write_compact(*parsed, json::KeyOrder::sorted),
        json::write_indented(*parsed)}) {
    auto again = json::parse(written);
    if (!again) std::abort();
    // Sorting only reorders members, so compare the unsorted forms.
    if (json::write_compact(*again, json::KeyOrder::sorted) !=
        json::write_compact(*parsed, json::KeyOrder::sorted)) {
      std::abort();
    }
  }
  return 0;
}
