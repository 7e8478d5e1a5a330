/*
 * Takes a peer's report, like or tombstone from raw payload to its local effect. Each handler
 * first decodes the record and filters it by group; a report or a like must then pass its
 * signature and its standing before it is scored and stored, and a failed step ends the handling.
 * A newly stored report and an incoming tombstone both lead to the same local weighing, which
 * alone decides whether the message is hidden.
 */
#include "app/swarm_task/signals/moderation_intake.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/swarm_task/messages/private_chat_guard.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/messages/topic_check.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/report_hiding.hpp"
#include "core/store/reputation_rows.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget; votes that do not count here
// have one of their own, so that a flood of them leaves room for the others.
p2p::LogBudget moderation_log{"[MODERATION]", "moderation signal"};
// Spent only by counts_here; the other budgeted lines here draw on moderation_log.
p2p::LogBudget standing_log{"[MODERATION]", "vote that does not count"};

// The moderation tables name people by peer id text; bytes that are no peer id name nobody.
std::string author_text(ByteView peer_id) {
  auto parsed = p2p::PeerId::from_bytes(peer_id);
  return parsed ? parsed->to_base58() : std::string();
}

// The beginning all three kinds share: a signal that decodes is taken only on its own group's
// topic and never on a private chat's (dropped there without a line).
template <class Record>
std::optional<Record> signal_for_this_group(SwarmTaskContext& context, core::RecordResult<Record> decoded,
                                            std::string_view record_name,
                                            const std::optional<std::string>& topic_group_id) {
  // Decoding has to come first, because the group id that both later checks need is inside the
  // record.
  if (!decoded) {
    if (moderation_log.allow()) spdlog::error("Failed to decode {}: {}", record_name, decoded.error().text());
    return std::nullopt;
  }
  // This compares only the two ids, so a signal published on another group's topic is dropped
  // before the store is asked anything.
  if (!topic_matches_group(topic_group_id, decoded->group_id)) return std::nullopt;
  if (private_chat_or_unknown(*context.store, decoded->group_id)) return std::nullopt;
  return std::move(*decoded);
}

// The same author goes in under two spellings, the base58 text and the hex of the raw bytes. Both
// must come from the same field of the record, or the score would mix two people.
double author_score(SwarmTaskContext& context, std::string_view group_id, const std::string& author,
                    ByteView author_bytes) {
  return core::compute_reputation_score(*context.store, group_id, author, hex_encode(author_bytes));
}

// Hides the message when this node's own reports weigh enough; `hidden_at` is the time the
// triggering signal carries.
core::LocalReportWeight hide_when_reported_enough(SwarmTaskContext& context, const std::string& group_id,
                                                  const std::string& message_id, std::int64_t hidden_at) {
  // The sum is read from the store, so a report must be stored before this is called, or it would
  // not weigh in the decision it triggered.
  const auto weight = core::weigh_local_reports(*context.store, group_id, message_id);
  if (weight.hides) {
    (void)core::upsert_tombstone(*context.store, message_id, group_id, weight.sum, hidden_at);
    // Runs again for each further stored report or tombstone while the sum still hides the
    // message, so listeners can receive this event more than once for one message.
    context.events->emit("tombstone-created", to_json(TombstoneCreated{message_id, group_id, weight.sum}));
  }
  return weight;
}

void announce_moderation_change(SwarmTaskContext& context, const std::string& group_id) {
  context.events->emit("moderation-updated", to_json(group_id));
}

// Gives the log wording for a vote that was turned away. Counts yields an empty text, since
// counts_here returns before asking for it; listing it without a default lets a compiler that
// checks enum switches point out a standing added later.
std::string_view standing_text(core::VoteStanding standing) {
  switch (standing) {
    case core::VoteStanding::DatedAhead: return "con fecha por delante del reloj";
    case core::VoteStanding::MessageNotHeld: return "de un mensaje que no está aquí";
    case core::VoteStanding::NotAMember: return "de quien no es miembro";
    case core::VoteStanding::Counts: break;
  }
  return "";
}

// Whether the vote counts here (vote_standing.hpp); one that does not is dropped with a line.
template <class Judge>
bool counts_here(SwarmTaskContext& context, const std::string& group_id, std::string_view kind,
                 const std::string& author, Judge judge_it) {
  // The members, the group's proof key and the clock are gathered afresh for each vote, so a
  // change in membership is seen by the next signal. The caller's judge_it only picks the rule for
  // its kind of record, which keeps this preparation and the log line shared.
  core::SignalMembers members(*context.store, group_id, node_member_book(context));
  core::VoteJudge judge{members, core::group_proof_key(*context.store, group_id), context.now_seconds()};
  const auto standing = judge_it(judge);
  if (standing == core::VoteStanding::Counts) return true;
  if (standing_log.allow()) {
    spdlog::info("[MODERATION] {} de {} no cuenta: {}", kind, truncate_utf8(author, 8), standing_text(standing));
  }
  return false;
}

}  // namespace

// The signature is checked before the standing, because the standing is judged by the reporter the
// record names, and until the signature holds that name is only a claim. The score comes last,
// once the report is known to count.
void handle_content_report(SwarmTaskContext& context, ByteView payload,
                           const std::optional<std::string>& topic_group_id) {
  auto report = signal_for_this_group(context, core::decode_content_report(payload), "ContentReport", topic_group_id);
  if (!report) return;
  const std::string author = author_text(report->reporter_peer_id);
  // Written before the signature is checked, so the author shown is the one claimed. Only the
  // length of the reason is logged, never its text, which is the reporter's free writing.
  if (moderation_log.allow()) {
    spdlog::info("ContentReport from {} for msg {} (motivo de {} bytes)", truncate_utf8(author, 8),
                 truncate_utf8(report->message_id, 8), report->reason.size());
  }
  if (!core::verify_report(*report)) {
    if (moderation_log.allow()) {
      spdlog::warn("[MODERATION] REJECTED ContentReport: invalid signature from {}", truncate_utf8(author, 8));
    }
    return;
  }
  if (!counts_here(context, report->group_id, "ContentReport", author,
                   [&](core::VoteJudge& judge) { return judge.report(*report); })) {
    return;
  }
  const double score = author_score(context, report->group_id, author, report->reporter_peer_id);
  auto stored = core::add_report(*context.store, {report->id, report->message_id, report->group_id, author, score,
                                                  report->reason, report->timestamp, report->signature});
  // A store error and a false answer end here alike: nothing is weighed or announced for a report
  // that added no row.
  if (!stored || !*stored) return;
  (void)core::bound_group_reports(*context.store, report->group_id);
  // Weighed after the group's reports have been bounded, so the sum is taken from the rows that
  // remain. If the message is hidden, it carries the report's own timestamp as its hiding time.
  hide_when_reported_enough(context, report->group_id, report->message_id, report->timestamp);
  announce_moderation_change(context, report->group_id);
}

// Follows the same steps as a report up to the store, but ends without weighing: a like triggers
// no decision on hiding, only the notice that the group's moderation data changed.
void handle_content_like(SwarmTaskContext& context, ByteView payload,
                         const std::optional<std::string>& topic_group_id) {
  auto like = signal_for_this_group(context, core::decode_content_like(payload), "ContentLike", topic_group_id);
  if (!like) return;
  const std::string author = author_text(like->voter_peer_id);
  spdlog::debug("ContentLike from {} for msg {}", truncate_utf8(author, 8), truncate_utf8(like->message_id, 8));
  if (!core::verify_like(*like)) {
    if (moderation_log.allow()) {
      spdlog::warn("[MODERATION] REJECTED ContentLike: invalid signature from {}", truncate_utf8(author, 8));
    }
    return;
  }
  // The like rule is also given the store, since a like must be of a message held here.
  if (!counts_here(context, like->group_id, "ContentLike", author,
                   [&](core::VoteJudge& judge) { return judge.like(*context.store, *like); })) {
    return;
  }
  const double score = author_score(context, like->group_id, author, like->voter_peer_id);
  // The member proof is stored beside the signature, so the row keeps what the like brought to
  // show that it counts.
  auto stored = core::add_like(*context.store, {like->id, like->message_id, like->group_id, author, score,
                                                like->timestamp, like->signature, like->member_proof});
  if (!stored || !*stored) return;
  (void)core::bound_group_likes(*context.store, like->group_id);
  announce_moderation_change(context, like->group_id);
}

// Has no author, signature or standing step, because nothing in the record adds weight. The
// claimed sum is only logged: a tombstone claiming 50.00 changes nothing when the local sum is
// below the threshold. What is used is the message it points to and its hiding time.
void handle_content_tombstone(SwarmTaskContext& context, ByteView payload,
                              const std::optional<std::string>& topic_group_id) {
  auto tombstone = signal_for_this_group(context, core::decode_content_tombstone(payload), "ContentTombstone", topic_group_id);
  if (!tombstone) return;
  if (moderation_log.allow()) {
    spdlog::info("ContentTombstone for msg {} (claimed sum: {:.2f})", truncate_utf8(tombstone->message_id, 8),
                 tombstone->weighted_report_sum);
  }
  const auto weight =
      hide_when_reported_enough(context, tombstone->group_id, tombstone->message_id, tombstone->hidden_at);
  // The helper has already stored the tombstone and told the interface, so nothing is left to do.
  if (weight.hides) return;
  if (moderation_log.allow()) {
    spdlog::warn("[MODERATION] REJECTED ContentTombstone for msg {}: local sum {:.2f} below threshold",
                 truncate_utf8(tombstone->message_id, 8), weight.sum);
  }
}

}  // namespace corvetail::app::swarm_task
