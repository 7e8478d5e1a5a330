/*
 * Runs a page's likes and then its reports through the same steps: the signer's id, the group and
 * the signature first, then the standing, then the score, then the store. One `VoteJudge` serves
 * both loops, so the two kinds of vote are weighed against the same members and clock. A failure
 * at any step drops that vote alone and the loop goes on. Trimming to the group's bounds and the
 * log lines wait until both loops are done.
 */
#include "core/history/page_moderation.hpp"

#include <spdlog/spdlog.h>

#include "core/messaging/vote_standing.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/report_hiding.hpp"
#include "core/store/reputation_rows.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

// Bytes that form no peer id give nothing, which both loops count as a rejection.
std::optional<std::string> signer_text(const Bytes& peer_id) {
  auto peer = p2p::PeerId::from_bytes(peer_id);
  if (!peer) return std::nullopt;
  return peer->to_base58();
}

// The vote's own score from an own device; anyone else's voter is weighed here.
double score_of(SqliteStore& store, std::string_view group_id, const std::string& signer, const Bytes& signer_bytes,
                double carried, InsertOrigin relation) {
  if (relation == InsertOrigin::OwnAccount) return carried;
  return compute_reputation_score(store, group_id, signer, hex_encode(signer_bytes));
}

void hide_if_reported_enough(SqliteStore& store, const ContentReport& report) {
  auto score = get_report_score_sum(store, report.group_id, report.message_id);
  auto text = get_message_text(store, report.message_id);
  const double threshold = looks_like_link_or_phone(text ? *text : std::string()) ? 1.0 : 3.0;
  // Both thresholds are above zero, so a sum that could not be read counts as 0.0 and never gets
  // here: `*score` is read only when it holds a value.
  if ((score ? *score : 0.0) >= threshold) {
    (void)upsert_tombstone(store, report.message_id, report.group_id, *score, report.timestamp);
  }
}

}  // namespace

ModerationImport import_page_moderation(SqliteStore& store, std::string_view group_id,
                                        const HistorySyncResponse& response, InsertOrigin relation,
                                        SignalMembers& members, std::int64_t now) {
  ModerationImport counts;
  const auto likes = unpack_likes(response.likes);
  // The group's key is looked up only when the page carries likes, since reports are judged
  // without a proof.
  VoteJudge judge{members, likes.empty() ? std::nullopt : group_proof_key(store, group_id), now,
                  relation == InsertOrigin::OwnAccount};
  for (const auto& like : likes) {
    auto voter = signer_text(like.voter_peer_id);
    // The signature check stands last, so a like of another group or with a malformed voter id
    // never costs one.
    if (like.group_id != group_id || !voter || !verify_like(like)) {
      ++counts.likes_rejected;
      continue;
    }
    if (judge.like(store, like) != VoteStanding::Counts) {
      ++counts.likes_refused;
      continue;
    }
    const double score = score_of(store, group_id, *voter, like.voter_peer_id, like.voter_score, relation);
    auto added = add_like(store, StoredLike{like.id, like.message_id, like.group_id, *voter, score, like.timestamp,
                                            like.signature, like.member_proof});
    if (added && *added) ++counts.likes_imported;
  }
  for (const auto& report : unpack_reports(response.reports)) {
    auto reporter = signer_text(report.reporter_peer_id);
    if (report.group_id != group_id || !reporter || !verify_report(report)) {
      ++counts.reports_rejected;
      continue;
    }
    if (judge.report(report) != VoteStanding::Counts) {
      ++counts.reports_refused;
      continue;
    }
    const double score =
        score_of(store, group_id, *reporter, report.reporter_peer_id, report.reporter_score, relation);
    auto added = add_report(store, StoredReport{report.id, report.message_id, report.group_id, *reporter, score,
                                                report.reason, report.timestamp, report.signature});
    // A report that adds no row stops here, so receiving the same page again neither counts it nor
    // weighs the hiding anew.
    if (!added || !*added) continue;
    ++counts.reports_imported;
    hide_if_reported_enough(store, report);
  }
  // Trimmed once per page rather than per vote, and only if something came in. Hiding was decided
  // earlier, while each report was still stored.
  if (counts.likes_imported > 0) (void)bound_group_likes(store, group_id);
  if (counts.reports_imported > 0) (void)bound_group_reports(store, group_id);
  if (counts.likes_rejected > 0) spdlog::warn("[SYNC] Rejected {} likes with invalid signatures", counts.likes_rejected);
  if (counts.reports_rejected > 0) {
    spdlog::warn("[SYNC] Rejected {} reports with invalid signatures", counts.reports_rejected);
  }
  if (counts.likes_refused + counts.reports_refused > 0) {
    spdlog::warn("[SYNC] {} likes y {} reportes de {} no cuentan aquí (de quien no es miembro, de un mensaje que no "
                 "está o con fecha por delante del reloj)",
                 counts.likes_refused, counts.reports_refused, first_chars(group_id));
  }
  return counts;
}

}  // namespace corvetail::core
