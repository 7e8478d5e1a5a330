#include "core/history/history_page.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>

#include "core/crypto/key_event_records.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

enum class Access { None, OwnDevice, ChatPeer, GroupMember };

Result<bool> is_group_member(SqliteStore& store, std::string_view group_id, ByteView peer) {
  auto reader = store.acquire_read_connection();
  auto found = query_int(*reader,
                         "SELECT EXISTS (SELECT 1 FROM groups WHERE id = ?1 AND creator_peer_id = ?2)"
                         " OR EXISTS (SELECT 1 FROM messages WHERE group_id = ?1 AND sender_peer_id = ?2)",
                         group_id, peer);
  if (!found) return tl::unexpected(found.error());
  return *found != 0;
}

Result<Access> access_of(SqliteStore& store, const p2p::PeerId& requester, const RequesterAudience& audience,
                         std::string_view group_id) {
  auto chat = get_direct_chat(store, group_id);
  if (!chat) return tl::unexpected(chat.error());
  const bool known_group_or_chat = chat->has_value();
  if (!known_group_or_chat) {
    auto group = get_group(store, group_id);
    if (!group) return tl::unexpected(group.error());
    if (!group->has_value()) return Access::None;
  }
  if (audience.own_device) return Access::OwnDevice;
  const Bytes peer = requester.to_bytes();
  if (*chat) return (*chat)->peer == peer ? Access::ChatPeer : Access::None;
  auto member = is_group_member(store, group_id, peer);
  if (!member) return tl::unexpected(member.error());
  return *member ? Access::GroupMember : Access::None;
}

std::string_view shape_of(Access access, bool sealed_view) {
  switch (access) {
    case Access::None: return "vacía";
    case Access::ChatPeer: return "chat";
    case Access::OwnDevice:
    case Access::GroupMember: break;
  }
  return sealed_view ? "cable" : "abierta";
}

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

}  // namespace

Result<PreparedPage> prepare_history_page(SqliteStore& store, const p2p::PeerId& requester,
                                          const RequesterAudience& audience, const HistorySyncRequest& request,
                                          AnswerCaps caps) {
  PreparedPage page;
  auto access = access_of(store, requester, audience, request.group_id);
  if (!access) return tl::unexpected(access.error());
  if (*access == Access::None) return page;

  const auto after = static_cast<std::int64_t>(std::min<std::uint64_t>(request.after_ts, INT64_MAX));
  // One row more than the cap tells whether the page ends the history.
  auto rows = list_messages_after(store, request.group_id, after, static_cast<std::int64_t>(caps.rows) + 1,
                                  MessagesAfter::All);
  if (!rows) return tl::unexpected(rows.error());
  const bool sealed_view = *access != Access::OwnDevice;
  if (sealed_view) {
    for (auto& row : *rows) row = to_envelope_form(std::move(row));
  }
  const std::size_t fit_rows = std::min<std::size_t>(rows->size(), caps.rows);
  auto key_events = packed_key_events(store, request.group_id);
  if (!key_events) return tl::unexpected(key_events.error());
  auto total = count_group_messages(store, request.group_id);
  if (!total) return tl::unexpected(total.error());
  auto group = get_group(store, request.group_id);
  if (!group) return tl::unexpected(group.error());

  const std::size_t budget = caps.bytes > key_events->size() ? caps.bytes - key_events->size() : 0;
  auto packed = pack_message_page(std::span(rows->data(), fit_rows), budget);
  auto& response = page.response;
  if (*group) {
    response.name = (*group)->name;
    response.description = (*group)->description;
  }
  response.messages = std::move(packed.blob);
  response.key_events = std::move(*key_events);
  response.total = *total;
  response.has_more = packed.count < rows->size();
  page.rows = packed.count;
  page.shape = shape_of(*access, sealed_view);
  page.bytes = response.messages.size() + response.likes.size() + response.reports.size() +
               response.key_events.size() + response.name.size() + response.description.size();
  spdlog::info("Sending {}/{} msgs ({}) + {} likes + {} reports to {}{}", page.rows, *total, page.shape, 0, 0,
               requester.to_base58(), response.has_more ? " (TRUNCATED — peer will paginate)" : "");
  return page;
}

}  // namespace corvetail::core
