#include "core/history/history_page.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>

#include "core/crypto/key_event_records.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/history/history_settings.hpp"
#include "core/history/page_decision.hpp"
#include "core/history/page_people.hpp"
#include "core/messaging/vote_standing.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/moderation_listings.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

using PageKind = PageDecision::Kind;

Result<Bytes> packed_key_events(SqliteStore& store, std::string_view group_id) {
  auto rows = list_key_events(store, group_id);
  if (!rows) return tl::unexpected(rows.error());
  // Wraps of one event are stored one row each; the page carries each event once with its wraps.
  std::vector<KeyEventData> events;
  for (auto& row : *rows) {
    auto same = std::find_if(events.begin(), events.end(), [&](const KeyEventData& event) {
      return event.key_version == row.key_version && event.created_by == row.created_by;
    });
    if (same == events.end()) {
      events.push_back(KeyEventData{row.group_id, row.key_version, row.created_by, row.timestamp, {}, row.signature});
      same = std::prev(events.end());
    }
    same->wrapped_for.push_back(KeyWrap{row.recipient, row.eph_pub, row.nonce, row.sealed});
  }
  Bytes blob;
  for (const auto& event : events) append_frame(blob, encode_key_event(event));
  return blob;
}

/// The stored peer id text as the record's bytes; nothing for a text that is no peer id.
std::optional<Bytes> peer_bytes_of(const std::string& text) {
  auto peer = p2p::PeerId::from_str(text);
  if (!peer) return std::nullopt;
  return peer->to_bytes();
}

// The page that starts an ask names no row of its second: what a member missed while away (the
// withdrawals of a while before, the signed leaves) rides on it.
bool starts_ask(const PageStart& start) { return !start.row || start.row->empty(); }

// What of the group's moderation an asker reads besides its rows. An own device reads all of
// it. A member of the group by this node's own proof reads the signed likes and the authors'
// withdrawals, which each receiver checks by the signer they name; reports stay among the
// account's devices. To anyone else the votes and withdrawals would tell who is in the group:
// they stay here.
struct ModerationReach {
  bool votes = false;
  bool reports = false;
};

// The rows are read as they stand now: a member who wrote a minute ago reads the votes at once,
// before any sighting ties it among the group's members.
Result<ModerationReach> moderation_reach(SqliteStore& store, std::string_view group_id, const PageDecision& decision,
                                         const RequesterAudience& audience) {
  if (decision.kind == PageKind::GroupForOwnDevice) return ModerationReach{true, true};
  if (audience.member || !audience.person) return ModerationReach{audience.member, false};
  auto proven = proves_group_member(store, group_id, audience.person->to_bytes());
  if (!proven) return tl::unexpected(proven.error());
  return ModerationReach{*proven, false};
}

struct ModerationLists {
  Bytes likes, reports, deletions;
  std::size_t like_count = 0, report_count = 0, deletion_count = 0;
  std::size_t bytes() const { return likes.size() + reports.size() + deletions.size(); }
};

// Withdrawals, likes and reports, in that order of need, after the page's time (all of them
// from the start; withdrawals from a while before it on the page that starts an ask), each list
// within what the others left of `budget`: the rows take the rest, and no list grows past what a
// reader takes. The withdrawals are those this node stands for: matched here, or signed by a
// member it knows. A vote whose voter text is no peer id cannot be checked elsewhere, so it
// stays here.
Result<ModerationLists> moderation_lists(SqliteStore& store, std::string_view group_id, const PageStart& start,
                                         ModerationReach reach, std::size_t budget, const MemberBook& members) {
  ModerationLists lists;
  if (!reach.votes) return lists;
  const std::int64_t after = start.after;
  budget = std::min<std::size_t>(budget, kSyncListCap);
  SignalMembers signers(store, std::string(group_id), members);
  auto deletions = list_deletions_passed_on(store, group_id, withdrawals_listed_after(after, starts_ask(start)),
                                            [&signers](ByteView signer) { return signers.counts(signer); });
  if (!deletions) return tl::unexpected(deletions.error());
  std::vector<Bytes> frames;
  for (const auto& signal : *deletions) frames.push_back(encode_delete_media_signal(signal));
  lists.deletion_count = append_frames_within(lists.deletions, frames, budget);

  auto likes = after < 1 ? list_likes(store, group_id) : list_likes_since(store, group_id, after);
  if (!likes) return tl::unexpected(likes.error());
  frames.clear();
  for (const auto& like : *likes) {
    auto voter = peer_bytes_of(like.voter);
    if (!voter) continue;
    frames.push_back(encode_content_like(ContentLike{like.id, like.message_id, like.group_id, std::move(*voter),
                                                     like.voter_score, like.timestamp, like.signature,
                                                     like.member_proof}));
  }
  lists.like_count = append_frames_within(lists.likes, frames, budget - lists.bytes());
  if (!reach.reports) return lists;

  auto reports = after < 1 ? list_reports(store, group_id) : list_reports_since(store, group_id, after);
  if (!reports) return tl::unexpected(reports.error());
  frames.clear();
  for (const auto& report : *reports) {
    auto reporter = peer_bytes_of(report.reporter);
    if (!reporter) continue;
    frames.push_back(encode_content_report(ContentReport{report.id, report.message_id, report.group_id,
                                                         std::move(*reporter), report.reporter_score, report.reason,
                                                         report.timestamp, report.signature}));
  }
  lists.report_count = append_frames_within(lists.reports, frames, budget - lists.bytes());
  return lists;
}

std::string_view truncation_note(bool has_more) { return has_more ? " (TRUNCATED — peer will paginate)" : ""; }

std::uint64_t answer_bytes(const HistorySyncResponse& response) {
  return response.messages.size() + response.likes.size() + response.reports.size() + response.key_events.size() +
         response.deletions.size() + response.people.size() + response.name.size() + response.description.size();
}

Result<PreparedPage> private_chat_page(SqliteStore& store, const p2p::PeerId& requester,
                                       const RequesterAudience& audience, const ChatWithKey& chat,
                                       const PageStart& start, AnswerCaps caps, const p2p::Keypair* identity) {
  // One row more than the cap tells whether the page ends the history.
  auto rows = list_messages_after(store, chat.chat.chat_id, start, static_cast<std::int64_t>(caps.rows) + 1,
                                  MessagesAfter::All);
  if (!rows) return tl::unexpected(rows.error());
  const std::size_t read = rows->size();
  const Bytes account = audience.account ? audience.account->to_bytes() : Bytes{};
  rows->resize(std::min<std::size_t>(read, caps.rows));
  auto kept = reseal_chat_messages_for_sibling(std::move(*rows), chat, account, identity);
  auto total = count_group_messages(store, chat.chat.chat_id);
  if (!total) return tl::unexpected(total.error());
  auto packed = pack_message_page(kept.messages, caps.bytes);
  PreparedPage page;
  page.response.messages = std::move(packed.blob);
  page.response.total = *total;
  page.response.has_more = read > caps.rows || packed.count < kept.messages.size();
  page.response.keyed = true;
  page.rows = packed.count;
  page.shape = "chat";
  page.bytes = answer_bytes(page.response);
  spdlog::info("Sending {}/{} msgs (chat al hermano: {} propias vueltas a sellar, {} omitidas) to {}{}", packed.count,
               std::min<std::size_t>(read, caps.rows), kept.resealed, kept.omitted, requester.to_base58(),
               truncation_note(page.response.has_more));
  return page;
}

// The page's rows, one more than the cap when there are more (which tells whether the page ends
// the history), in the form they travel unless an own device asks.
Result<std::vector<ChatMessage>> page_rows(SqliteStore& store, std::string_view group_id, const PageStart& start,
                                           AnswerCaps caps, bool own_device, bool sealed_only) {
  auto rows = list_messages_after(store, group_id, start, static_cast<std::int64_t>(caps.rows) + 1,
                                  sealed_only ? MessagesAfter::Enveloped : MessagesAfter::All);
  if (!rows) return tl::unexpected(rows.error());
  if (!own_device) {
    for (auto& row : *rows) row = to_envelope_form(std::move(row));
  }
  return rows;
}

// What the partner could have read on the chat's topic: its sealed rows as they travelled, and
// nothing this side keeps of its own (names, votes, key events).
Result<PreparedPage> partner_chat_page(SqliteStore& store, const p2p::PeerId& requester, std::string_view chat_id,
                                       const PageStart& start, AnswerCaps caps) {
  auto rows = page_rows(store, chat_id, start, caps, false, true);
  if (!rows) return tl::unexpected(rows.error());
  const std::size_t fit_rows = std::min<std::size_t>(rows->size(), caps.rows);
  auto total = count_group_messages(store, chat_id);
  if (!total) return tl::unexpected(total.error());
  auto packed = pack_message_page(std::span(rows->data(), fit_rows), caps.bytes);
  PreparedPage page;
  page.response.messages = std::move(packed.blob);
  page.response.total = *total;
  page.response.has_more = packed.count < rows->size();
  page.response.keyed = true;
  page.rows = packed.count;
  page.shape = "cable";
  page.bytes = answer_bytes(page.response);
  spdlog::info("Sending {}/{} msgs (chat a quien prueba su clave, forma de cable) to {}{}", page.rows, fit_rows,
               requester.to_base58(), truncation_note(page.response.has_more));
  return page;
}

Result<PreparedPage> group_page(SqliteStore& store, const p2p::PeerId& requester, const RequesterAudience& audience,
                                const PageDecision& decision, std::string_view group_id, const PageStart& start,
                                AnswerCaps caps, const MemberBook& members) {
  const bool own_device = decision.kind == PageKind::GroupForOwnDevice;
  auto rows = page_rows(store, group_id, start, caps, own_device, !own_device && decision.sealed);
  if (!rows) return tl::unexpected(rows.error());
  const std::size_t fit_rows = std::min<std::size_t>(rows->size(), caps.rows);
  auto key_events = packed_key_events(store, group_id);
  if (!key_events) return tl::unexpected(key_events.error());
  auto total = count_group_messages(store, group_id);
  if (!total) return tl::unexpected(total.error());
  auto reach = moderation_reach(store, group_id, decision, audience);
  if (!reach) return tl::unexpected(reach.error());
  // An own device is told the group's people too (page_people.hpp); the list is small. A member
  // hears of the signed leaves and what the group's id was made from alone, once an ask, as it
  // hears of the withdrawals.
  Bytes people;
  if (own_device) {
    people = pack_page_people(store, group_id);
  } else if (reach->votes && starts_ask(start)) {
    people = pack_page_leaves(store, group_id);
  }
  const std::size_t fixed = key_events->size() + people.size();
  std::size_t budget = caps.bytes > fixed ? caps.bytes - fixed : 0;
  // Half of what the key events leave at most: the rows the page is for keep room.
  auto moderation = moderation_lists(store, group_id, start, *reach, budget / 2, members);
  if (!moderation) return tl::unexpected(moderation.error());
  budget -= moderation->bytes();
  auto packed = pack_message_page(std::span(rows->data(), fit_rows), budget);
  PreparedPage page;
  auto& response = page.response;
  // The name and description are not in the sealed rows: a former member, or anyone who once
  // wrote, must not read a renamed keyed group through them. An unreadable group leaves them out.
  if (own_device) {
    if (auto group = get_group(store, group_id); group && *group) {
      response.name = (*group)->name;
      response.description = (*group)->description;
    }
  }
  response.messages = std::move(packed.blob);
  response.likes = std::move(moderation->likes);
  response.reports = std::move(moderation->reports);
  response.deletions = std::move(moderation->deletions);
  response.people = people;
  response.key_events = std::move(*key_events);
  response.total = *total;
  response.has_more = packed.count < rows->size();
  response.keyed = true;
  page.rows = packed.count;
  page.shape = own_device ? "abierta" : "cable";
  page.bytes = answer_bytes(response);
  const std::string_view label =
      own_device ? "abiertas" : (decision.sealed ? "forma de cable, sólo con sobre" : "forma de cable, grupo legado");
  spdlog::info("Sending {}/{} msgs ({}) + {} likes + {} reports + {} retiradas to {}{}", page.rows, fit_rows, label,
               moderation->like_count, moderation->report_count, moderation->deletion_count, requester.to_base58(),
               truncation_note(response.has_more));
  return page;
}

// A group this node left or deleted (its row gone, its key kept) answers, on the page that
// starts an ask, what a member who was away missed of its end: the signed leaves it keeps of it,
// to one who proves that key (its own leave reached only those on the topic then, and a member
// who was away asks this node too, which still counts among the group's members there), and the
// creator's deletion it kept, to whoever asks for the group, as a node that holds a group
// answers its rows to any peer; beside the deletion, to one who proves the key, what the
// group's id was made from, with which a member who joined by a link checks it. Anyone else, and every later page of an ask, gets the empty page
// an id this node does not hold gets.
Result<PreparedPage> left_group_page(SqliteStore& store, const p2p::PeerId& requester,
                                     const HistorySyncRequest& request, const PageStart& start, std::int64_t now) {
  PreparedPage page;
  if (!starts_ask(start)) return page;
  if (auto group = get_group(store, request.group_id); !group || *group) return page;
  if (auto chat = is_direct_chat(store, request.group_id); !chat || *chat) return page;
  const auto key = group_proof_key(store, request.group_id);
  const bool proved = key && !request.member_proof.empty() &&
                      member_proof_checks(key->key, request.group_id, requester.to_bytes(), request.member_proof);
  page.response.people = pack_group_gone(store, request.group_id, proved, now);
  if (page.response.people.empty()) return page;
  page.shape = "salidas";
  page.bytes = answer_bytes(page.response);
  spdlog::info("Sending what is kept of group {}, which this node left or deleted, to {}",
               first_chars(request.group_id), requester.to_base58());
  return page;
}

}  // namespace

Result<PreparedPage> prepare_history_page(SqliteStore& store, const p2p::PeerId& requester,
                                          const RequesterAudience& audience, const HistorySyncRequest& request,
                                          AnswerCaps caps, const p2p::Keypair* identity,
                                          const MemberBook& members, std::int64_t now) {
  spdlog::info("Sync request from {} for group {} (after_ts={}{}, {})", requester.to_base58(),
               first_chars(request.group_id), request.after_ts, after_row_text(request.after_id),
               audience_label(audience));
  const auto decision = classify_history_request(store, request.group_id, audience);
  const PageStart start{static_cast<std::int64_t>(std::min<std::uint64_t>(request.after_ts, INT64_MAX)),
                        request.after_id};
  switch (decision.kind) {
    case PageKind::Empty: return left_group_page(store, requester, request, start, now);
    case PageKind::PrivateChat:
      return private_chat_page(store, requester, audience, *decision.chat, start, caps, identity);
    case PageKind::ChatForPartner: return partner_chat_page(store, requester, request.group_id, start, caps);
    case PageKind::GroupForOwnDevice:
    case PageKind::GroupForOthers: break;
  }
  return group_page(store, requester, audience, decision, request.group_id, start, caps, members);
}

}  // namespace corvetail::core
