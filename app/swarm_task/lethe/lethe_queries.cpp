/*
 * Sends the swarm's lethe queries and brings each answer back to the caller that waits for it.
 * `handle_command` sends a request and files the caller's reply under the request id in the table
 * for its kind; `handle_event` later passes the answer to `settle` or the failure to `fail`, which
 * take the reply out and complete it. Pushed attestations and attestation queries have no waiter
 * and are not filed. Requests from peers are answered on the channel they came with.
 */
#include "app/swarm_task/lethe/lethe_queries.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/swarm_task/lethe/attestation_intake.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::swarm_task {

namespace {

namespace lq = core::lethe_request;
namespace lr = core::lethe_response;

// The command's reply closes with it.
bool dropped_unmounted(std::string_view kind) {
  // Returning true marks the command as handled, so the caller does not take it for one of another
  // kind.
  spdlog::warn("[LETHE] lethe-query no montado en este build; {} descartado", kind);
  return true;
}

// The kind named in a shard listing's failure when another answer came back.
std::string unexpected_answer_text(const core::LetheQueryResponse& response) {
  // Indexed by the variant's position, so the names must follow the order of its alternatives. The
  // assertion below checks only their number; a reordering would compile and print wrong names.
  static constexpr std::string_view kinds[] = {"HasCid",      "ListByShard",        "NotifyAck",
                                               "HasCidsResp", "AttestationPushAck", "AttestationResponse"};
  static_assert(std::size(kinds) == std::variant_size_v<core::LetheQueryResponse>);
  return "unexpected " + std::string(kinds[response.index()]) + " response";
}

// For log lines: bytes that are not UTF-8 are replaced by a marker, and long ids are cut.
std::string printable_content_id(const Bytes& content_id) {
  if (!is_utf8(ByteView(content_id))) return "<non-utf8>";
  const std::string text(content_id.begin(), content_id.end());
  return std::string(truncate_utf8(text, 16));
}

// Moves the reply out and erases its entry in one step, so a filed reply is completed at most
// once. An unknown id gives nothing and leaves the table as it was.
template <class Table>
std::optional<typename Table::mapped_type> take(Table& table, std::uint64_t id) {
  auto found = table.find(id);
  if (found == table.end()) return std::nullopt;
  auto reply = std::move(found->second);
  table.erase(found);
  return reply;
}

}  // namespace

LetheQueries::LetheQueries(LetheQueryParts parts)
    : parts_(std::move(parts)),
      pushed_in_log_(std::make_unique<p2p::LogBudget>("[ATTEST-PUSH-IN]", "pushed attestation")) {}

// Counts callers still waiting; pushes and attestation queries in flight are not included.
std::size_t LetheQueries::pending() const {
  return notify_pending_.size() + has_cid_pending_.size() + has_cids_pending_.size() + list_pending_.size();
}

// A request id filed again replaces the old entry, whose waiter sees its answer closed.
bool LetheQueries::handle_command(SwarmCommand& command, LetheQueryMember* member) {
  // Each branch sends first because the request id that files the reply comes from the send. False
  // is returned only for a command of a kind not listed here, which is left untouched.
  if (auto* asked = std::get_if<command::LetheListByShard>(&command.value)) {
    if (!member) return dropped_unmounted("ListByShard");
    const auto id = member->send_request(asked->peer, asked->request).value;
    list_pending_.insert_or_assign(id, std::move(asked->reply));
  } else if (auto* asked = std::get_if<command::LetheHasCid>(&command.value)) {
    if (!member) return dropped_unmounted("HasCid");
    const auto id = member->send_request(asked->peer, lq::HasCid{asked->cid}).value;
    has_cid_pending_.insert_or_assign(id, std::move(asked->reply));
  } else if (auto* asked = std::get_if<command::LetheHasCids>(&command.value)) {
    if (!member) return dropped_unmounted("HasCids");
    const auto id = member->send_request(asked->peer, lq::HasCids{std::move(asked->cids)}).value;
    has_cids_pending_.insert_or_assign(id, std::move(asked->reply));
  } else if (auto* asked = std::get_if<command::LetheNotify>(&command.value)) {
    if (!member) return dropped_unmounted("Notify");
    const auto id = member->send_request(asked->peer, asked->request).value;
    notify_pending_.insert_or_assign(id, std::move(asked->reply));
  } else if (auto* pushed = std::get_if<command::AttestationPush>(&command.value)) {
    // The text is made before the attestation is moved into the request below, after which its
    // content id can no longer be read.
    const auto cid = printable_content_id(pushed->attestation.content_id);
    if (!member) return dropped_unmounted("AttestationPush");
    const auto id = member->send_request(pushed->peer, lq::AttestationPush{std::move(pushed->attestation)}).value;
    spdlog::info("[ATTEST-PUSH-OUT] sent cid={} to peer={} req_id={}", cid, pushed->peer.to_base58(), id);
  } else if (auto* query = std::get_if<command::AttestationQuery>(&command.value)) {
    if (!member) return dropped_unmounted("AttestationQuery");
    // Counted before the list is moved away.
    const auto count = query->cids.size();
    const auto id = member->send_request(query->peer, lq::AttestationQuery{std::move(query->cids)}).value;
    spdlog::debug("[ATTEST-QUERY-OUT] asked peer={} for {} cids req_id={}", query->peer.to_base58(), count, id);
  } else {
    return false;
  }
  return true;
}

void LetheQueries::handle_event(core::LetheQueryEvent& event, LetheQueryMember* member) {
  using Event = core::LetheQueryEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    // The message holds the peer's request at index 0 and the answer to one of our own at index 1.
    if (auto* response = std::get_if<1>(&message->message.value)) {
      return settle(response->request_id.value, std::move(response->response));
    }
    auto& request = std::get<0>(message->message.value);
    // Answering needs the member to send through, so without one the request is left unanswered;
    // answers to our own requests are settled above either way.
    if (member) answer_request(message->peer, std::move(request.request), std::move(request.channel), *member);
  } else if (auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::debug("[LETHE-QUERY] request {} to {} failed: {}", failure->request_id.value, failure->peer.to_base58(),
                  failure->error.display());
    fail(failure->request_id.value);
  } else if (auto* failure = std::get_if<Event::InboundFailure>(&event.value)) {
    // Only logged: a request from a peer has no waiter in the tables.
    spdlog::debug("[LETHE-QUERY] request {} from {} failed: {}", failure->request_id.value, failure->peer.to_base58(),
                  failure->error.display());
  }
}

// Without a store only pushed attestations are taken in; every other request's channel is
// dropped unanswered.
void LetheQueries::answer_request(const p2p::PeerId& peer, core::LetheQueryRequest request,
                                  p2p::request_response::ResponseChannel<core::LetheQueryResponse> channel,
                                  LetheQueryMember& member) {
  // The first overload takes pushed attestations, the generic one every other request. An empty
  // result means that no response is sent.
  auto response = std::visit(
      Overloaded{
          [&](lq::AttestationPush& pushed) -> std::optional<core::LetheQueryResponse> {
            // Only a record that passed its checks is logged, so the line names no forged one.
            const auto verdict = ingest_attestation(pushed.attestation, *parts_.holders, *parts_.batch, parts_.now_ns());
            // The verdict is tested first so that rejected records use up none of the log budget.
            if (verdict == 1 && pushed_in_log_->allow(parts_.monotonic_now())) {
              spdlog::info("[ATTEST-PUSH-IN] from peer={} content_id_bytes={}", peer.to_base58(),
                           pushed.attestation.content_id.size());
            }
            // A rejected push is still acknowledged, with false.
            return lr::AttestationPushAck{verdict == 1};
          },
          [&](auto& asked) -> std::optional<core::LetheQueryResponse> {
            if (!parts_.answers) return std::nullopt;
            return parts_.answers->answer(peer, asked);
          },
      },
      request);
  // A requester that has gone gets nothing; the response comes back and is dropped.
  if (response) (void)member.send_response(std::move(channel), std::move(*response));
}

// The tables are disjoint in practice; the order settles any overlap.
void LetheQueries::settle(std::uint64_t id, core::LetheQueryResponse response) {
  // The first table that knows the id decides and ends the search. An answer of the wrong kind
  // still completes the caller: false for a notify or a single id, no bytes for several ids, an
  // error text for a listing.
  if (auto reply = take(notify_pending_, id)) {
    const auto* ack = std::get_if<lr::NotifyAck>(&response);
    return (void)reply->send(ack != nullptr && ack->accepted);
  }
  if (auto reply = take(has_cid_pending_, id)) {
    const auto* answer = std::get_if<lr::HasCid>(&response);
    return (void)reply->send(answer != nullptr && answer->has);
  }
  if (auto reply = take(has_cids_pending_, id)) {
    // One byte per id in the peer's order: true, false, true becomes 1, 0, 1. An answer of another
    // kind leaves this empty.
    Bytes held;
    if (const auto* answer = std::get_if<lr::HasCidsResp>(&response)) {
      for (bool have : answer->have) held.push_back(have ? 1 : 0);
    }
    return (void)reply->send(std::move(held));
  }
  if (auto reply = take(list_pending_, id)) {
    if (auto* page = std::get_if<lr::ListByShardResp>(&response)) return (void)reply->send(std::move(*page));
    // The namespace is spelled out because inside this class plain `fail` names the member
    // function that takes a request id.
    return (void)reply->send(corvetail::fail(unexpected_answer_text(response)));
  }
  // The answer to a push or a query: no one waits, its attestations are taken in all the same.
  if (const auto* attested = std::get_if<lr::AttestationResponse>(&response)) {
    // Each record is judged on its own, so one that is refused does not stop the rest. Other
    // answers without a waiter, such as a push acknowledgement, end here without effect.
    for (const auto& record : attested->attestations) {
      (void)ingest_attestation(record, *parts_.holders, *parts_.batch, parts_.now_ns());
    }
  }
}

// Looks through all four tables, with no early return as in `settle`. Three kinds of caller get
// the same value as for a negative or mismatched answer; only a listing learns that the request
// itself failed. A failed push or attestation query matches nothing.
void LetheQueries::fail(std::uint64_t id) {
  if (auto reply = take(notify_pending_, id)) (void)reply->send(false);
  if (auto reply = take(has_cid_pending_, id)) (void)reply->send(false);
  if (auto reply = take(has_cids_pending_, id)) (void)reply->send(Bytes{});
  if (auto reply = take(list_pending_, id)) (void)reply->send(corvetail::fail("outbound failure"));
}

}  // namespace corvetail::app::swarm_task
