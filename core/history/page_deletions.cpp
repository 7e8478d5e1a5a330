#include "core/history/page_deletions.hpp"

#include <spdlog/spdlog.h>

#include "core/messaging/deletion_fit.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

std::optional<ChatMessage> held_row(SqliteStore& store, const DeleteMediaSignal& signal) {
  auto row = get_message(store, signal.group_id, signal.message_id);
  return row ? std::move(*row) : std::nullopt;
}

// The withdrawals that may stand: those a row held here does not contradict, and of those that
// wait for their row, the ones a member passed on or a counted signer signed, dated no later than
// the clock allows.
std::vector<DeleteMediaSignal> standing(SqliteStore& store, std::string_view group_id,
                                        std::vector<DeleteMediaSignal> signals, std::int64_t now, bool from_member,
                                        SignalMembers& members, PageDeletions& out) {
  std::vector<DeleteMediaSignal> kept;
  for (auto& signal : signals) {
    if (signal.group_id != group_id || !verify_delete_media(signal)) {
      ++out.rejected;
      continue;
    }
    switch (deletion_fit(signal, held_row(store, signal))) {
      case DeletionFit::NotTheAuthors: ++out.rejected; continue;
      case DeletionFit::Waits:
        if (dated_ahead(signal.timestamp, now)) {
          ++out.not_kept;
          continue;
        }
        if (!from_member && !members.counts(signal.sender_peer_id)) {
          ++out.not_kept;
          out.unvouched.push_back(std::move(signal));
          continue;
        }
        break;
      case DeletionFit::Withdraws: break;
    }
    kept.push_back(std::move(signal));
  }
  return kept;
}

std::string source_text(ByteView peer) {
  auto id = p2p::PeerId::from_bytes(peer);
  return id ? std::string(last_chars(id->to_base58())) : std::string("quien las pasó");
}

void withdraw(SqliteStore& store, const DeleteMediaSignal& signal, std::int64_t now, PageDeletions& out) {
  // The pieces are read while the row still names them, and only when the withdrawal names its
  // media (an album card's object is the album's); a failed read leaves the rest alone.
  std::vector<std::string> pieces;
  if (!signal.media_cid.empty()) {
    pieces = list_message_media_pieces(store, signal.group_id, signal.message_id)
                 .value_or(std::vector<std::string>{signal.media_cid});
  }
  if (!mark_message_absent(store, signal.group_id, signal.message_id, now)) return;
  out.applied.push_back(AppliedDeletion{signal, std::move(pieces)});
}

PageDeletions apply_withdrawals(SqliteStore& store, std::string_view group_id, std::vector<DeleteMediaSignal> signals,
                                std::int64_t now, const WithdrawalSource& source, SignalMembers& members) {
  PageDeletions out;
  if (group_id.empty() || names_private_chat_or_unknown(store, group_id)) return out;
  const auto kept = standing(store, group_id, std::move(signals), now, source.member, members, out);
  (void)record_message_deletions(store, kept, [&members](ByteView signer) { return members.counts(signer); },
                                 source.peer);
  // Rows that came with this page, or by any road since the last one, meet what is kept for
  // them; each is judged against the row as it is before any of them removes one.
  auto waiting = list_deletions_of_held_rows(store, group_id);
  std::vector<std::pair<DeleteMediaSignal, DeletionFit>> verdicts;
  for (auto& signal : waiting ? *waiting : std::vector<DeleteMediaSignal>{}) {
    const auto fit = deletion_fit(signal, held_row(store, signal));
    verdicts.emplace_back(std::move(signal), fit);
  }
  for (const auto& [signal, fit] : verdicts) {
    switch (fit) {
      case DeletionFit::Withdraws: withdraw(store, signal, now, out); break;
      case DeletionFit::NotTheAuthors:
        ++out.rejected;
        (void)forget_message_deletion(store, signal);
        break;
      case DeletionFit::Waits: break;
    }
  }
  if (!out.applied.empty()) {
    spdlog::info("[SYNC] {} mensaje(s) de {} retirado(s) por su autor según el historial", out.applied.size(),
                 first_chars(group_id));
  }
  if (out.rejected > 0) {
    spdlog::warn("[SYNC] {} retiradas de mensajes de {} rechazadas (otro grupo, firma o autor que no cuadran)",
                 out.rejected, first_chars(group_id));
  }
  if (const auto ahead = out.not_kept - out.unvouched.size(); ahead > 0) {
    spdlog::warn("[SYNC] {} retiradas de mensajes de {} que no están aquí no se guardan (con fecha por delante del "
                 "reloj)",
                 ahead, first_chars(group_id));
  }
  if (!out.unvouched.empty()) {
    spdlog::info("[SYNC] {} retiradas de mensajes de {} que no están aquí, de firmantes que no se conocen, esperan a "
                 "que {} se muestre miembro",
                 out.unvouched.size(), first_chars(group_id), source_text(source.peer));
  }
  return out;
}

}  // namespace

PageDeletions apply_page_deletions(SqliteStore& store, std::string_view group_id, const HistorySyncResponse& response,
                                   std::int64_t now, const WithdrawalSource& source, SignalMembers& members) {
  return apply_withdrawals(store, group_id, unpack_deletions(response.deletions), now, source, members);
}

PageDeletions apply_vouched_deletions(SqliteStore& store, std::string_view group_id,
                                      std::vector<DeleteMediaSignal> signals, std::int64_t now, ByteView source,
                                      SignalMembers& members) {
  return apply_withdrawals(store, group_id, std::move(signals), now, {Bytes(source.begin(), source.end()), true},
                           members);
}

}  // namespace corvetail::core
