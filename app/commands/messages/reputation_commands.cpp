/*
 * Answers what is known of a person: their global score, their standing in a group, or a card with
 * name, score and connection. The first two go straight to a blocking read of the store. The card
 * needs the list of connected peers first, so a coroutine waits for that list and then hands it to
 * its own blocking read.
 */
#include <algorithm>

#include "app/commands/messages/message_commands.hpp"
#include "app/commands/messages/peer_reputation.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/state/open_account.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/task.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
namespace {

// The peer is looked up by the argument exactly as sent: a stray blank finds no score.
CommandAnswer peer_card(core::SqliteStore& store, std::string peer_text, const p2p::PeerId& peer,
                        const std::vector<p2p::PeerId>& connected) {
  PeerCard card;
  // The name is found by the parsed id's bytes, the score below by the text.
  auto name = core::get_latest_sender_name(store, peer.to_bytes());
  card.display_name = name && *name ? **name : "Desconocido";
  card.global_score = global_score_or_default(store, peer_text);
  card.is_connected = std::find(connected.begin(), connected.end(), peer) != connected.end();
  // Moved last, because the score lookup above still reads the text.
  card.peer_id = std::move(peer_text);
  return json_answer(card);
}

// The parameters are taken by value because the coroutine outlives its caller's locals: references
// to them would dangle after the first wait.
p2p::Task<CommandAnswer> lookup(AppState state, std::string peer_text, p2p::PeerId peer) {
  auto asking = state.connected_peers();
  auto connected = co_await std::move(asking);
  // Fetched after the wait, so the card reads the store held at that moment, or answers that the
  // account is not ready.
  auto store = state.store_cell->get();
  if (!store) co_return command_failure(kAccountNotReady);
  auto reading = run_blocking([store, peer_text = std::move(peer_text), peer, connected = std::move(connected)]() mutable {
    return peer_card(*store, std::move(peer_text), peer, connected);
  });
  co_return co_await std::move(reading);
}

}  // namespace

// The id is not parsed here, so a malformed one is not refused as in lookup_peer.
CommandFuture get_global_score(CommandEnv env, CommandArgs args) {
  auto peer = args.text("peerId");
  if (!peer) return ready_answer(command_failure(peer.error()));
  return run_blocking([store = env.state.store_cell->get(), peer = std::move(*peer)]() -> CommandAnswer {
    // No store yet is no error here: it gives the same 0.5 as a person without a stored score.
    return json_answer(store ? global_score_or_default(*store, peer) : 0.5);
  });
}

CommandFuture get_peer_reputation(CommandEnv env, CommandArgs args) {
  auto peer = args.text("peerId");
  if (!peer) return ready_answer(command_failure(peer.error()));
  auto group = args.text("groupId");
  if (!group) return ready_answer(command_failure(group.error()));
  return run_blocking([store = env.state.store_cell->get(), peer = std::move(*peer),
                       group = std::move(*group)]() -> CommandAnswer {
    if (!store) return command_failure(kAccountNotReady);
    auto reputation = peer_reputation(*store, peer, group, core::store_now_seconds());
    if (!reputation) return command_failure(reputation.error());
    return json_answer(*reputation);
  });
}

CommandFuture lookup_peer(CommandEnv env, CommandArgs args) {
  auto peer = args.text("peerId");
  if (!peer) return ready_answer(command_failure(peer.error()));
  auto parsed = p2p::PeerId::from_str(*peer);
  if (!parsed) return ready_answer(command_failure("PeerID invalido: " + parsed.error().to_string()));
  // The id was parsed before its text is moved, and both go along: one to compare with connected
  // peers, the other to find the score.
  return p2p::boxed(lookup(env.state, std::move(*peer), std::move(*parsed)));
}

}  // namespace corvetail::app
