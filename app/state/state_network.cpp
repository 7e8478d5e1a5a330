/*
 * Turns AppState's operations into commands for the network task's queue, and what comes back into
 * values, errors or fallbacks. An operation that needs an answer makes a one-shot channel, sends
 * one half inside the command and waits on the other; the rest end once the send is settled. The
 * helpers at the top decide what a missing answer becomes. Waiting limits are chosen per
 * operation, and many calls set none. The constructor builds the shared parts that these
 * operations and the media subsystems use.
 */
#include <spdlog/spdlog.h>

#include "app/network_queues/command_call.hpp"
#include "app/runtime/runtime.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/state/media/media_peer_cache.hpp"
#include "app/state/state.hpp"
#include "core/store/groups_of_media.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

namespace corvetail::app {
namespace {

// The first limit bounds the wait for room in the queue, the other two the wait for an answer. For
// a timed history request the second wait starts when the first ends, so it can last up to 10 + 75
// = 85 s.
constexpr std::chrono::seconds kRoomLimit{10};
constexpr std::chrono::seconds kLetheAnswerLimit{5};
constexpr std::chrono::seconds kLongAnswerLimit{75};

template <class T>
using CallResult = tl::expected<T, CallFailure>;

template <class Variant>
SwarmCommand make_command(Variant variant) {
  return SwarmCommand{std::move(variant)};
}

/// Sends without waiting for any answer; the outcome of the send is not reported.
p2p::BoxFuture<void> send_only(const AppState& state, SwarmCommand command) {
  // No timer is passed here, where the media requests below pass a ten-second one. The future ends
  // the same way whether the command went out or the queue was closed.
  return p2p::make_future<void>(
      [send = SendCommand(state.swarm_tx, std::move(command), nullptr)](p2p::Context& cx) mutable -> p2p::Poll<void> {
        if (send.poll(cx).is_pending()) return p2p::pending;
        return p2p::ready;
      });
}

// Both limits stay empty unless the caller names them, so plain queries such as `connected_peers`
// put no bound of their own on the wait.
template <class T>
std::unique_ptr<CommandCall<T>> call(const AppState& state, SwarmCommand command, p2p::OneshotReceiver<T> reply,
                                     std::optional<p2p::Duration> send_limit = std::nullopt,
                                     std::optional<p2p::Duration> answer_limit = std::nullopt) {
  return std::make_unique<CommandCall<T>>(state.swarm_tx, std::move(command), std::move(reply), state.timers,
                                          send_limit, answer_limit);
}

/// An answer, or `fallback` when it never came.
template <class T>
p2p::BoxFuture<T> answer_or(std::unique_ptr<CommandCall<T>> pending_call, T fallback) {
  // Every kind of call failure collapses into the fallback. With an empty list as fallback, a
  // caller cannot tell "no peers" from "the network task is gone"; use the call's own error where
  // that matters, as the recon requests do.
  return p2p::map_future(p2p::BoxFuture<CallResult<T>>(std::move(pending_call)),
                         [fallback = std::move(fallback)](CallResult<T> result) mutable {
                           return result ? std::move(*result) : std::move(fallback);
                         });
}

// Two layers of failure meet here: an error the network task reports is the answer itself and
// passes through unchanged, while a call that got no answer becomes kNetworkTaskDropped, even if
// the command was never queued.
p2p::BoxFuture<Result<void>> verdict(std::unique_ptr<CommandCall<Result<void>>> pending_call) {
  return answer_or<Result<void>>(std::move(pending_call), fail(kNetworkTaskDropped));
}

// The network task dropping the reply unanswered means the request went with it.
ReconAnswer recon_failure(CallFailure failure) {
  using Kind = core::ReconRequestFailure::Kind;
  // There is no default branch, so a compiler can warn when a new failure kind is not handled; the
  // fault below is reached only by a value outside the listed ones.
  switch (failure) {
    case CallFailure::NotQueued: return tl::unexpected(core::ReconRequestFailure{Kind::Queue});
    case CallFailure::ReplyClosed: return tl::unexpected(core::ReconRequestFailure{Kind::Lost});
    case CallFailure::Late: return tl::unexpected(core::ReconRequestFailure{Kind::Timeout});
  }
  p2p::program_fault("unknown call failure");
}

p2p::BoxFuture<ReconAnswer> recon_call(const AppState& state, SwarmCommand command,
                                       p2p::OneshotReceiver<ReconAnswer> reply) {
  // Only a missing answer is translated to a failure kind. A ReconAnswer that arrived holding an
  // error is still an answer and is handed on as it came.
  return p2p::map_future(
      p2p::BoxFuture<CallResult<ReconAnswer>>(
          call(state, std::move(command), std::move(reply), kRoomLimit, kLongAnswerLimit)),
      [](CallResult<ReconAnswer> result) { return result ? std::move(*result) : recon_failure(result.error()); });
}

std::optional<std::string> recon_group_refusal(const Bytes& group_id) {
  // An id of exactly the maximum size passes, and so does an empty one.
  if (group_id.size() > kReconGroupIdMax) return "id de grupo de más de 256 bytes";
  return std::nullopt;
}

std::optional<std::string> recon_items_refusal(const std::vector<ReconItem>& items) {
  if (items.size() > kReconItemsMax) return "más de 500 elementos";
  // One bad item refuses the whole list, so nothing is sent in part. An empty list passes.
  for (const auto& item : items) {
    if (item.id.empty() || item.id.size() > kReconItemIdMax || item.value == UINT64_MAX) return "elemento no válido";
  }
  return std::nullopt;
}

// The Invalid kind marks a request turned down before any command was made, which sets it apart
// from Queue, Lost and Timeout. The future is ready at its first poll.
p2p::BoxFuture<ReconAnswer> refused(std::string text) {
  return p2p::ready_future<ReconAnswer>(
      tl::unexpected(core::ReconRequestFailure{core::ReconRequestFailure::Kind::Invalid, std::move(text)}));
}

/// The groups of a content id, looked up on the blocking-work pool; empty on any failure or
/// when the store is not set yet (then without a query).
p2p::BoxFuture<std::vector<std::string>> lookup_media_groups(const AppState& state, const std::string& cid) {
  core::SqliteStorePtr store = state.store_cell->get();
  if (!store) return p2p::ready_future(std::vector<std::string>());
  auto [sender, receiver] = p2p::oneshot<std::vector<std::string>>();
  // The closure owns copies of the store handle and the id because it may run after the caller has
  // returned. The sender sits behind a shared pointer, which keeps the closure copyable and lets
  // its const call operator send.
  spawn_blocking([store, cid, sender = std::make_shared<decltype(sender)>(std::move(sender))] {
    auto groups = core::groups_of_media(*store, cid, kMediaRequestGroupsMax);
    sender->send(groups ? std::move(*groups) : std::vector<std::string>());
  });
  // The receiver yields an empty optional if the sender goes away without sending; that too
  // becomes an empty list, so the waiting request still goes ahead, just without groups.
  return p2p::map_future(p2p::BoxFuture<std::optional<std::vector<std::string>>>(
                             std::make_unique<decltype(receiver)>(std::move(receiver))),
                         [](std::optional<std::vector<std::string>>&& groups) { return groups.value_or(std::vector<std::string>()); });
}

}  // namespace

// The first store wins: a later call changes nothing and answers false, so a handle taken from
// `get` stays the current one for the life of the cell.
bool StoreCell::set(core::SqliteStorePtr store) {
  std::lock_guard lock(mutex_);
  if (store_) return false;
  store_ = std::move(store);
  return true;
}

// Null until a store is set, so callers must check. The handle is copied out under the lock and
// queries then run without holding it.
core::SqliteStorePtr StoreCell::get() const {
  std::lock_guard lock(mutex_);
  return store_;
}

// Members are initialized in declaration order, not in the order written here. `timers` is moved
// from in the initializer of `media_peer_cache`, so that member must stay declared after the
// others that read the parameter, and `group_sync_tracker` must come before `history_backfills`,
// whose callback copies it.
AppState::AppState(SwarmCommandSender swarm_tx, std::shared_ptr<p2p::TimerSource> timers,
                   DownloadPartsMaker make_downloads)
    : swarm_tx(std::move(swarm_tx)),
      timers(timers),
      media_holders(std::make_shared<MediaHolderCache>(timers)),
      // A fill that ends takes the group's sync state out of its fill.
      history_backfills(std::make_shared<core::BackfillRegistry>(
          [tracker = group_sync_tracker, timers](const std::string& group_id) {
            // The callback holds the tracker and the clock instead of `this`, because AppState is
            // copied into futures and the registry is shared, so it may outlive the object that
            // made it.
            tracker->set_sync_phase(group_id, 0, timers->now());
          })),
      media_peer_cache(std::make_shared<MediaPeerCache>(std::move(timers))) {
  // The members are named through `this` because the parameters of the same name have been moved
  // from by now. One maker builds both halves, the download parts and the lanes that the media
  // commands run on, and this call needs `media_holders` to exist already.
  auto made = make_downloads({this->swarm_tx, this->timers, media_holders, discovery.lethe_registry, account});
  downloads = std::move(made.parts);
  media_commands = std::make_shared<MediaCommandState>(std::move(made.lanes));
}

// The empty reply slot tells the network task that nobody waits for the result; `dial_with_reply`
// sends the same command with the slot filled.
p2p::BoxFuture<void> AppState::dial(p2p::Multiaddr address) const {
  return send_only(*this, make_command(command::Dial{std::nullopt, std::move(address)}));
}

// Sends a PutRecord command. The end of the future does not say whether the record was stored
// anywhere.
p2p::BoxFuture<void> AppState::kad_op_9(Bytes key, Bytes value) const {
  return send_only(*this, make_command(command::PutRecord{std::move(key), std::move(value)}));
}

p2p::BoxFuture<void> AppState::subscribe_topic(std::string topic) const {
  return send_only(*this, make_command(command::Subscribe{std::nullopt, std::move(topic)}));
}

p2p::BoxFuture<void> AppState::add_peer_address(p2p::Multiaddr address, p2p::PeerId peer) const {
  return send_only(*this, make_command(command::AddPeerAddress{std::move(address), std::move(peer)}));
}

// The route carries no reply channel, so the caller learns nothing about the answer;
// `request_history_timed` sends the same command with a route that leads back to it.
p2p::BoxFuture<void> AppState::request_history(std::string group_id, p2p::PeerId peer, std::uint64_t since) const {
  return send_only(*this, make_command(command::RequestHistory{command::HistoryToSaver{}, std::move(group_id),
                                                               std::move(peer), since}));
}

p2p::BoxFuture<Result<void>> AppState::dial_with_reply(p2p::Multiaddr address) const {
  // The reply half travels inside the command. If the network task drops the command unanswered,
  // that half is destroyed, the answer half closes, and the wait ends with an error instead of
  // hanging. The other calls with a reply rely on the same rule.
  auto [reply, answer] = p2p::oneshot<Result<void>>();
  return verdict(call(*this, make_command(command::Dial{std::move(reply), std::move(address)}), std::move(answer)));
}

p2p::BoxFuture<Result<void>> AppState::subscribe_group(std::string topic) const {
  auto [reply, answer] = p2p::oneshot<Result<void>>();
  return verdict(call(*this, make_command(command::Subscribe{std::move(reply), std::move(topic)}), std::move(answer)));
}

p2p::BoxFuture<std::vector<p2p::PeerId>> AppState::connected_peers() const {
  auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
  return answer_or<std::vector<p2p::PeerId>>(
      call(*this, make_command(command::GetConnectedPeers{std::move(reply)}), std::move(answer)), {});
}

// False also stands for a call that got no answer, so it does not prove that the network task
// considered the request.
p2p::BoxFuture<bool> AppState::start_history_backfill(std::string group_id, LetheSyncPlan plan, bool opened) const {
  auto [reply, answer] = p2p::oneshot<bool>();
  return answer_or<bool>(call(*this,
                              make_command(command::StartHistoryBackfill{std::move(group_id), std::move(plan),
                                                                         std::move(reply), opened}),
                              std::move(answer)),
                         false);
}

p2p::BoxFuture<std::vector<std::string>> AppState::listen_addresses() const {
  auto [reply, answer] = p2p::oneshot<std::vector<std::string>>();
  return answer_or<std::vector<std::string>>(
      call(*this, make_command(command::GetListenAddresses{std::move(reply)}), std::move(answer)), {});
}

// Asks for the media source peers, a different query from `connected_peers` although both return a
// list of peer ids.
p2p::BoxFuture<std::vector<p2p::PeerId>> AppState::swarm_snapshot_15() const {
  auto [reply, answer] = p2p::oneshot<std::vector<p2p::PeerId>>();
  return answer_or<std::vector<p2p::PeerId>>(
      call(*this, make_command(command::GetMediaSourcePeers{std::move(reply)}), std::move(answer)), {});
}

p2p::BoxFuture<std::set<p2p::PeerId>> AppState::find_media_providers(std::string cid) const {
  auto [reply, answer] = p2p::oneshot<std::set<p2p::PeerId>>();
  return answer_or<std::set<p2p::PeerId>>(
      call(*this, make_command(command::FindMediaProviders{std::move(cid), std::move(reply)}), std::move(answer)), {});
}

// Looks up the members of a group. An empty set may mean that none were found or that the answer
// never came.
p2p::BoxFuture<std::set<p2p::PeerId>> AppState::kad_op_35(std::string group_id) const {
  auto [reply, answer] = p2p::oneshot<std::set<p2p::PeerId>>();
  return answer_or<std::set<p2p::PeerId>>(
      call(*this, make_command(command::FindGroupMembers{std::move(group_id), std::move(reply)}), std::move(answer)),
      {});
}

// Resolves to receivers, not to responses: the caller still has to wait on each one, and each can
// fail by itself. An empty list also covers a call that failed as a whole.
p2p::BoxFuture<std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>>> AppState::repl_query(
    std::vector<p2p::PeerId> peers, std::string group_id) const {
  using Receivers = std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>>;
  auto [reply, answer] = p2p::oneshot<Receivers>();
  return answer_or<Receivers>(
      call(*this, make_command(command::ReplQuery{std::move(peers), std::move(group_id), std::move(reply)}),
           std::move(answer)),
      {});
}

p2p::BoxFuture<std::optional<Bytes>> AppState::lethe_has_cids(std::vector<std::string> cids, p2p::PeerId peer) const {
  // Taken before the list is moved into the command; reading the size afterwards would no longer
  // give the number asked.
  const std::size_t asked = cids.size();
  auto [reply, answer] = p2p::oneshot<Bytes>();
  auto pending_call = call(*this, make_command(command::LetheHasCids{std::move(cids), std::move(peer), std::move(reply)}),
                           std::move(answer), std::nullopt, kLetheAnswerLimit);
  return p2p::map_future(p2p::BoxFuture<CallResult<Bytes>>(std::move(pending_call)),
                         [asked](CallResult<Bytes> result) -> std::optional<Bytes> {
                           // The answer must hold exactly one byte per id asked. For three ids, a
                           // two-byte answer is treated like no answer at all, so callers may
                           // index the bytes by the position of the id.
                           if (!result || result->size() != asked) return std::nullopt;
                           return std::move(*result);
                         });
}

p2p::BoxFuture<Result<core::MediaV2Meta>> AppState::request_media_chunk(std::string cid, p2p::PeerId peer) const {
  auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
  return answer_or<Result<core::MediaV2Meta>>(
      call(*this, make_command(command::RequestMediaChunk{std::move(cid), std::move(peer), std::move(reply)}),
           std::move(answer)),
      fail(kNetworkTaskDropped));
}

// `offset` and `ledger_value` have the same type, so swapping them at a call or in the command's
// initializer would compile without complaint.
p2p::BoxFuture<Result<Bytes>> AppState::request_chunk_range(std::string cid, p2p::PeerId peer, std::uint64_t offset,
                                                            std::uint64_t ledger_value, std::uint32_t length) const {
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  return answer_or<Result<Bytes>>(
      call(*this,
           make_command(command::RequestChunkRange{std::move(cid), std::move(peer), offset, ledger_value,
                                                   std::move(reply), length}),
           std::move(answer)),
      fail(kNetworkTaskDropped));
}

p2p::BoxFuture<void> AppState::request_media_from_all(std::string cid) const {
  struct Request {
    p2p::BoxFuture<std::vector<std::string>> lookup;
    std::optional<SendCommand> send;
  };
  // The lookup is started by the call itself, not by the first poll. The future below holds a copy
  // of the state, so it does not depend on this object staying alive.
  auto request = std::make_shared<Request>(Request{lookup_media_groups(*this, cid), std::nullopt});
  return p2p::make_future<void>([state = *this, cid = std::move(cid), request](p2p::Context& cx) -> p2p::Poll<void> {
    // An empty `send` marks the lookup phase. Once filled, the lookup is not polled again and its
    // result has been taken. The ten seconds for room are counted from here, so a slow lookup does
    // not use them up.
    if (!request->send) {
      auto groups = request->lookup->poll(cx);
      if (groups.is_pending()) return p2p::pending;
      request->send.emplace(state.swarm_tx, make_command(command::RequestMediaFromAll{cid, groups.take()}),
                            state.timers->sleep(kRoomLimit));
    }
    // Reached in the same poll that ends the lookup: returning pending without polling the send
    // would leave nothing to wake the task.
    auto outcome = request->send->poll(cx);
    if (outcome.is_pending()) return p2p::pending;
    if (*outcome == SendOutcome::TimedOut) {
      spdlog::warn("[NET] RequestMediaFromAll timed out after 10s (network thread saturated)");
    } else if (*outcome == SendOutcome::Closed) {
      spdlog::warn("[NET] RequestMediaFromAll failed (channel closed): la cola de la red está cerrada");
    }
    return p2p::ready;
  });
}

// The progress receiver is handed back at once, but the command goes out only while the second
// future is polled, so the caller must run it. A timeout or closed queue is logged and the future
// still ends normally. The ten-second timer is made at the call, not at the first poll.
TrackedMediaRequest AppState::request_media_tracked(std::string cid, bool broadcast,
                                                   std::vector<p2p::PeerId> peers) const {
  auto [tracker, progress] = p2p::unbounded_channel<MediaTrackEvent>();
  auto command = make_command(command::RequestMediaTracked{std::move(cid), broadcast, std::move(peers), std::move(tracker)});
  auto queued = p2p::make_future<void>(
      [send = SendCommand(swarm_tx, std::move(command), timers->sleep(kRoomLimit))](p2p::Context& cx) mutable
      -> p2p::Poll<void> {
        auto outcome = send.poll(cx);
        if (outcome.is_pending()) return p2p::pending;
        if (*outcome == SendOutcome::TimedOut) {
          spdlog::warn("[NET] RequestMediaTracked timed out after 10s (network thread saturated)");
        } else if (*outcome == SendOutcome::Closed) {
          spdlog::warn("[NET] RequestMediaTracked failed (channel closed): la cola de la red está cerrada");
        }
        return p2p::ready;
      });
  return {std::move(progress), std::move(queued)};
}

// Moves through up to three phases held in Request: getting the command into the queue, the
// optional wait for a first sign of an answer, and the wait for the full answer. Each phase ends
// with its own error, so the caller can tell a full queue from a silent peer.
p2p::BoxFuture<tl::expected<HistoryAnswer, HistoryRequestError>> AppState::request_history_timed(
    std::string group_id, std::optional<p2p::Duration> first_answer_within, p2p::PeerId peer,
    std::uint64_t since) const {
  using Outcome = tl::expected<HistoryAnswer, HistoryRequestError>;
  auto [reply, answer] = p2p::oneshot<HistoryAnswer>();
  std::optional<p2p::OneshotReceiver<std::monostate>> first_answer;
  command::HistoryRoute route = command::HistoryToReply{std::move(reply)};
  if (first_answer_within) {
    auto [signal, signalled] = p2p::oneshot<std::monostate>();
    first_answer.emplace(std::move(signalled));
    // The new route is built in full before the assignment replaces the old one, so the reply half
    // is moved out of the old route before that route is destroyed.
    route = command::HistoryToReplyWithFirstAnswer{std::move(signal),
                                                   std::move(std::get<command::HistoryToReply>(route).reply)};
  }
  struct Request {
    SendCommand send;
    p2p::OneshotReceiver<HistoryAnswer> answer;
    std::optional<p2p::OneshotReceiver<std::monostate>> first_answer;
    std::optional<p2p::Duration> first_answer_within;
    std::unique_ptr<p2p::Sleep> deadline;
    std::unique_ptr<p2p::Sleep> first_answer_deadline;
  };
  auto request = std::make_shared<Request>(Request{
      SendCommand(swarm_tx,
                  make_command(command::RequestHistory{std::move(route), std::move(group_id), std::move(peer), since}),
                  timers->sleep(kRoomLimit)),
      std::move(answer), std::move(first_answer), first_answer_within, nullptr, nullptr});
  return p2p::make_future<Outcome>([request, timers = timers](p2p::Context& cx) -> p2p::Poll<Outcome> {
    // A missing deadline means the command is not queued yet. Both answer clocks start only once
    // it is: after 8 s of waiting for room, the 75 s limit falls 83 s after the send began.
    if (!request->deadline) {
      auto sent = request->send.poll(cx);
      if (sent.is_pending()) return p2p::pending;
      if (*sent != SendOutcome::Sent) return Outcome(tl::unexpect, HistoryRequestError::NotQueued);
      request->deadline = timers->sleep(kLongAnswerLimit);
      if (request->first_answer) request->first_answer_deadline = timers->sleep(*request->first_answer_within);
    }
    // While this phase lasts, neither the full answer nor the long deadline is polled. With a
    // limit of 20 s, silence ends the request 20 s after the send. The signal is polled before its
    // timer, so one that is there when the limit passes still counts.
    if (request->first_answer) {
      // A closed signal means the task dropped the request; the reply then closes as well.
      if (request->first_answer->poll(cx).is_ready()) {
        // Clearing the signal ends the phase for good, so later polls go straight to the answer
        // and a finished receiver is not polled again.
        request->first_answer.reset();
      } else if (request->first_answer_deadline->poll(cx).is_ready()) {
        return Outcome(tl::unexpect, HistoryRequestError::FirstAnswerLate);
      } else {
        return p2p::pending;
      }
    }
    // The answer is polled before the deadline, so one that has arrived wins even if the time is
    // up. When both are pending, both have been polled and either can wake the task.
    auto got = request->answer.poll(cx);
    if (got.is_ready()) {
      if (!got->has_value()) return Outcome(tl::unexpect, HistoryRequestError::ReplyDropped);
      return Outcome(std::move(**got));
    }
    if (request->deadline->poll(cx).is_ready()) return Outcome(tl::unexpect, HistoryRequestError::Deadline);
    return p2p::pending;
  });
}

p2p::BoxFuture<ReconAnswer> AppState::recon_exchange(Bytes group_id, Bytes payload, p2p::PeerId peer,
                                                     std::array<std::uint8_t, 16> token, std::uint8_t flag) const {
  // The size checks run during the call, before a channel or command exists, so a refused request
  // takes no room in the queue. A payload of exactly the maximum size passes.
  if (auto refusal = recon_group_refusal(group_id)) return refused(*refusal);
  if (payload.size() > kReconPayloadMax) return refused("payload de más de 256 KiB");
  auto [reply, answer] = p2p::oneshot<ReconAnswer>();
  return recon_call(*this,
                    make_command(command::ReconExchange{std::move(group_id), std::move(payload), std::move(peer), token,
                                                        std::move(reply), flag}),
                    std::move(answer));
}

p2p::BoxFuture<ReconAnswer> AppState::recon_request_items(Bytes group_id, std::vector<ReconItem> items,
                                                          p2p::PeerId peer, std::array<std::uint8_t, 16> token) const {
  // Both checks must read the arguments before the command below moves them away. The group id is
  // judged first, so when both are bad the refusal names the id.
  if (auto refusal = recon_group_refusal(group_id)) return refused(*refusal);
  if (auto refusal = recon_items_refusal(items)) return refused(*refusal);
  auto [reply, answer] = p2p::oneshot<ReconAnswer>();
  return recon_call(
      *this,
      make_command(command::ReconRequest{std::move(group_id), std::move(items), std::move(peer), token, std::move(reply)}),
      std::move(answer));
}

}  // namespace corvetail::app
