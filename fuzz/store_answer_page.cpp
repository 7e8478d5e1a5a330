// A store-protocol answer from a peer node, rebuilt as the JSON body the private chat reads
// (the answer to an inbox listing): nothing may crash, and the readers of that body find what
// the answer held. Every item counts toward the page; the inbox reader and the sweep keep
// exactly the items whose id is 32 lower-case hexadecimal digits and whose time fits 63 bits,
// in order, with their blobs; a blob the answer carries reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/pchat/nodes/json_blob_field.hpp"
#include "app/pchat/requests/inbox_page.hpp"
#include "app/pchat/runtime/inbox_sweep_page.hpp"
#include "app/pchat/transport/node_http_outcome.hpp"
#include "core/node/store_exchange.hpp"
#include "core/records/node_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  using namespace corvetail::app::pchat;
  namespace wire = corvetail::core::store_wire;
  const auto reply = wire::decode_store_response(ByteView(data, size));
  if (!reply) return 0;
  const auto* answer = std::get_if<wire::Answer>(&*reply);
  if (!answer) return 0;
  const auto shaped = wire::store_answer_to_json(*answer, wire::InboxList{});
  const NodeResponse response{shaped.status, shaped.headers, shaped.body};
  (void)classify_inbox_http_status(response);

  std::vector<const wire::Item*> usable;
  for (const auto& item : answer->items) {
    if (core::is_inbox_item_id(item.id) && item.ts <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      usable.push_back(&item);
    }
  }
  const auto page = read_inbox_page_body(shaped.body);
  const auto swept = read_sweep_page(shaped.body, 0);
  const bool listing = !answer->items.empty() || answer->status == 200;
  const std::size_t entries = listing ? answer->items.size() : 0;
  if (page.entries != entries || swept.entries != entries) std::abort();
  if (page.items.size() != usable.size() || swept.ids.size() != usable.size()) std::abort();
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const auto& item = page.items[i];
    if (item.id != usable[i]->id || static_cast<std::uint64_t>(item.ts) != usable[i]->ts || item.blob != usable[i]->blob ||
        swept.ids[i] != usable[i]->id) {
      std::abort();
    }
  }
  if (answer->blob && json_blob_field(shaped.body) != answer->blob) std::abort();
  return 0;
}
