/*
 * Asks a peer once more for the recent stretch of a private chat. The chat must be known to the
 * host or stored as a direct chat, and the ledger must not hold a recent request for the same
 * total; then the starting point comes from the stored rows. The two totals are not compared here:
 * the peer's feeds the throttle and the log, the local one only the log.
 */
#include <spdlog/spdlog.h>

#include "app/swarm_task/history/full_pass_steps.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {

void resync_private_chat(const FullPassHost& host, FullPassLedger& ledger, const std::string& chat_id,
                         const p2p::PeerId& peer, std::int64_t peer_total, std::int64_t local) {
  if (!host.known_private_chat(chat_id)) {
    auto stored = core::is_direct_chat(*host.store, chat_id);
    if (!stored || !*stored) return;
  }
  const PassKey key{chat_id, peer};
  const auto now = host.timers->now();
  // The same total from the same peer is asked about once per 10 minutes.
  if (auto last = ledger.pchat_resyncs.find(key);
      last != ledger.pchat_resyncs.end() && last->second.first == peer_total && now - last->second.second < kFullPassLimit) {
    return;
  }
  // One entry per chat and peer, so a changed total passes at once and replaces the old one.
  ledger.pchat_resyncs[key] = {peer_total, now};
  // If that row's timestamp is 1000 the request starts after 999, which takes in second 1000
  // itself; with too few rows, a failed read or timestamp 0 it starts from -1.
  auto oldest_kept = core::get_nth_latest_timestamp(*host.store, chat_id, kPrivateChatResyncRows + 1);
  const std::int64_t after_ts = oldest_kept && *oldest_kept && **oldest_kept - 1 >= 0 ? **oldest_kept - 1 : -1;
  spdlog::info("[SYNC] Descuadre en el chat privado {}: {} tiene {} msgs y tenemos {}; se le vuelven a pedir los últimos {} hacia atrás (after_ts={})",
               first_chars(chat_id), peer.to_base58(), peer_total, local, kPrivateChatResyncRows, after_ts);
  host.request_page(peer, chat_id, p2p::Duration::zero(), core::PageStart{after_ts});
}

}  // namespace corvetail::app::swarm_task
