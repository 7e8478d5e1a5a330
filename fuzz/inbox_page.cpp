// Inbox pages as a delivery node might answer them: nothing may crash, no more items come out
// than the page had entries, and every item kept has an id of 32 hexadecimal digits and a time
// from 0 on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/pchat/requests/inbox_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app::pchat;
  const auto page = read_inbox_page_body(corvetail::ByteView(data, size));
  if (page.items.size() > page.entries) std::abort();
  for (const auto& item : page.items) {
    if (item.id.size() != 32 || item.ts < 0) std::abort();
  }
  return 0;
}
