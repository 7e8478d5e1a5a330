/*
 * Gathers what a blocklist pass needs from the node's state and spawns the endless fetch task on
 * the given io_context.
 */
#include "app/content_filter/blocklist_slot.hpp"

#include "app/content_filter/blocklist_fetch.hpp"
#include "app/node_lists/nerve_urls.hpp"
#include "app/runtime/http_get.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

std::vector<std::string> alive_nerve_addresses(const AppState& state) {
  if (!state.alive_nerves) return {};
  // Copied under the lock, so the caller can walk the list without it.
  std::lock_guard lock(state.alive_nerves->mutex);
  return std::vector<std::string>(state.alive_nerves->urls.begin(), state.alive_nerves->urls.end());
}

void start_fetch_blocklist(asio::io_context& io, const AppState& state) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  if (!store || !running) return;
  BlocklistFetchParts parts;
  parts.store = std::move(store);
  parts.account_folder = running->account_folder;
  parts.filter = state.content_filter;
  // Holds a copy of `state` because it is called at each pass, after this function has returned,
  // and then reads the addresses known by that time.
  parts.discovered_nerves = [state] { return alive_nerve_addresses(state); };
  parts.get = blocklist_http_get();
  p2p::spawn(io, p2p::boxed(fetch_blocklist_task(state.timers, std::move(parts))));
}

}  // namespace corvetail::app
