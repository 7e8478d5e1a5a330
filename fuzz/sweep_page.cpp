// A listing page of an old inbox as the sweep reads it: nothing may crash, no more ids come
// out than the page had entries, every id is 32 lower-case hexadecimal digits and the position
// never moves back. Reading the page again from the position it reached gives the same ids,
// and every item the inbox reader keeps from the same page (it asks more of an entry) is also
// listed for deletion, in the same order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/pchat/requests/inbox_page.hpp"
#include "app/pchat/runtime/inbox_sweep_page.hpp"
#include "core/records/node_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app::pchat;
  const corvetail::ByteView body(data, size);
  const auto page = read_sweep_page(body, 0);
  if (page.ids.size() > page.entries || page.highest < 0) std::abort();
  for (const auto& id : page.ids) {
    if (!corvetail::core::is_inbox_item_id(id)) std::abort();
  }
  const auto again = read_sweep_page(body, page.highest);
  if (again.ids != page.ids || again.entries != page.entries || again.highest != page.highest) std::abort();

  const auto inbox = read_inbox_page_body(body);
  if (inbox.entries != page.entries) std::abort();
  auto listed = page.ids.begin();
  for (const auto& item : inbox.items) {
    listed = std::find(listed, page.ids.end(), item.id);
    if (listed == page.ids.end()) std::abort();
    ++listed;
  }
  return 0;
}
