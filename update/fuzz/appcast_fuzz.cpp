// Any text either refuses or reads to items from which the choice holds its
// promises: a chosen offer is newer than the running version, fetched only
// from a secure address, within the cap, and every other item has exactly
// one reason; the place for a new item lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/appcast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto items = update::read_appcast(xml);
  const auto offset = update::new_item_offset(xml);
  if (!items) {
    if (offset) std::abort();
    return 0;
  }
  if (offset && *offset > xml.size()) std::abort();
  for (const char* running : {"0.0.0", "0.2.2", "1.0.0-rc.1"}) {
    const update::Version version = *update::parse_version(running);
    constexpr std::uint64_t cap = 1'000'000;
    const update::Choice choice = update::choose_update(*items, version, {.max_bytes = cap});
    const std::size_t chosen = choice.newest ? 1 : 0;
    if (choice.skipped.size() + chosen != items->size()) std::abort();
    if (choice.newest) {
      const update::Offer& offer = *choice.newest;
      if (!std::is_gt(update::compare(offer.version, version))) std::abort();
      if (!update::secure_address(offer.url)) std::abort();
      if (offer.length == 0 || offer.length > cap || offer.ed_signature.empty()) std::abort();
      if (choice.chosen_item == 0 || choice.chosen_item > items->size()) std::abort();
    }
    if (update::skipped_lines(choice).size() > 21) std::abort();
  }
  return 0;
}
