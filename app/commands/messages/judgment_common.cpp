/*
 * Weighs the open account's owner as a judge, and wraps a finished judgment record for the live
 * send path. Callers weigh first, because the score goes into the record they sign, store and then
 * publish.
 */
#include "app/commands/messages/judgment_common.hpp"

#include <algorithm>

#include "app/outbound/live_send.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/reputation_rows.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {

Judge weigh_judge(const OpenAccount& open, std::string_view group_id) {
  const auto& peer = open.identity->peer_id;
  Judge judge{peer.to_base58(), 0.0};
  (void)core::ensure_reputation_row(*open.store, group_id, judge.peer_text);
  // The same peer goes in twice, as base58 text and as the hex of its raw bytes.
  judge.score = core::compute_reputation_score(*open.store, group_id, judge.peer_text, hex_encode(peer.to_bytes()));
  return judge;
}

void publish_judgment(const AppState& state, const OpenAccount& open, const std::string& group_id,
                      const std::string& send_id, std::int32_t kind, Bytes record, std::int64_t timestamp) {
  const core::GossipEnvelope envelope{kind, std::move(record), open.identity->peer_id.to_bytes(), timestamp};
  publish_live_send(state, group_id, send_id, core::encode_gossip_envelope(envelope));
}

}  // namespace corvetail::app
