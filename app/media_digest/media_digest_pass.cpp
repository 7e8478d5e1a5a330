/*
 * Turns the store's read markers into digest questions and queues them for the network task, once
 * per period. Markers flow from the store through digest_entries, are cut into chunks by
 * digest_queries, and leave through the swarm queue with one shared peer list.
 */
#include "app/media_digest/media_digest_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "app/network_queues/queue_command.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/read_markers.hpp"

namespace corvetail::app {
namespace {

constexpr auto kDigestPeriod = std::chrono::seconds(120);

// std::unique drops only neighbours that are equal, hence the sort. A peer that is both connected
// and in the extra set would otherwise be listed twice.
std::vector<p2p::PeerId> sorted_unique(std::vector<p2p::PeerId> peers) {
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  return peers;
}

}  // namespace

std::vector<core::DigestEntry> digest_entries(core::SqliteStore& store) {
  auto markers = core::get_read_ts(store);
  if (!markers) return {};
  // A digest request names its groups to every connected peer: when the private chats cannot
  // be told apart, no group is named at all.
  auto private_chats = core::list_direct_chat_ids(store);
  if (!private_chats) {
    spdlog::warn("[PCHAT] no se pudo leer la lista de chats directos: {} — no se pregunta el resumen de media",
                 private_chats.error().message);
    return {};
  }
  std::vector<core::DigestEntry> entries;
  // The map keeps its keys sorted, which is the order the pass sends them in.
  for (const auto& [group_id, read_ts] : *markers) {
    if (private_chats->contains(group_id)) continue;
    // Clamped before the cast: -1 would become 18446744073709551615, a read time that no message
    // could be newer than.
    entries.push_back({group_id, static_cast<std::uint64_t>(std::max<std::int64_t>(read_ts, 0))});
  }
  return entries;
}

std::vector<command::QueryMediaDigest> digest_queries(const std::vector<p2p::PeerId>& peers,
                                                      const std::vector<core::DigestEntry>& entries) {
  std::vector<command::QueryMediaDigest> queries;
  // With a cap of 256, 600 entries give the ranges 0-256, 256-512 and 512-600; no entries give no
  // query.
  for (std::size_t first = 0; first < entries.size(); first += core::kDigestListCap) {
    const auto last = std::min<std::size_t>(entries.size(), first + core::kDigestListCap);
    queries.push_back({peers, {entries.begin() + first, entries.begin() + last}});
  }
  return queries;
}

// The parameters are taken by value because the coroutine frame must own them across its
// suspensions.
p2p::Task<void> rebuild_media_digest(AppState state, core::SqliteStorePtr store,
                                     std::shared_ptr<SharedPeerSet> digest_peers, p2p::PeerId own_peer) {
  (void)core::advance_read_markers(*store, own_peer.to_bytes());
  // Read after the advance above, so the questions already reflect the user's own messages.
  const auto entries = digest_entries(*store);
  if (entries.empty()) co_return;
  auto asking = state.connected_peers();
  auto connected = co_await std::move(asking);
  for (auto& peer : digest_peers->snapshot()) connected.push_back(std::move(peer));
  const auto peers = sorted_unique(std::move(connected));
  if (peers.empty()) co_return;
  auto queries = digest_queries(peers, entries);
  const auto chunks = queries.size();
  for (std::size_t i = 0; i < chunks; ++i) {
    // Taken before the query is moved into the command, as the log line below still needs the
    // count.
    const auto groups = queries[i].groups.size();
    auto queued = queue_command(state.swarm_tx, SwarmCommand{std::move(queries[i])});
    // A chunk that cannot be queued ends the pass, and the remaining chunks are not tried.
    if (co_await std::move(queued) != SendOutcome::Sent) co_return;
    spdlog::debug("[DIGEST] Ronda enviada a {} peer(s), chunk {}/{} ({} grupos)", peers.size(), i + 1, chunks, groups);
  }
}

p2p::Task<void> media_digest_tick(AppState state, core::SqliteStorePtr store,
                                  std::shared_ptr<SharedPeerSet> digest_peers, p2p::PeerId own_peer) {
  // The sleep starts once the previous pass has ended, so passes of this loop never overlap.
  for (;;) {
    auto period = state.timers->sleep(kDigestPeriod);
    co_await std::move(period);
    auto pass = rebuild_media_digest(state, store, digest_peers, own_peer);
    co_await std::move(pass);
  }
}

}  // namespace corvetail::app
