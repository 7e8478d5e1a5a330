/*
 * Signs the content id with the node key and the current Unix time in nanoseconds, then queues the
 * result as a push addressed to the peer.
 */
#include "app/downloads/lethe/ingest_attestation.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/node/lethe_attestation.hpp"

namespace corvetail::app::downloads {

// The log line is written before the send, whose result is dropped, so it shows an attempt and not
// a queued push.
void emit_ingest_attestation(const p2p::Keypair& key, SwarmCommandSender& commands, const std::string& cid,
                             const p2p::PeerId& peer) {
  spdlog::info("[ATTEST-EMIT] firing for cid={} to peer={}", swarm_task::truncate_utf8(cid, 16), peer.to_base58());
  auto attestation = core::sign_attestation(key, cid, core::unix_now_ns());
  (void)commands.try_send(SwarmCommand{command::AttestationPush{peer, std::move(attestation)}});
}

}  // namespace corvetail::app::downloads
