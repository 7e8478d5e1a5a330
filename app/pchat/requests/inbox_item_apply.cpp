/*
 * Decides what becomes of one item read from the inbox: apply_inbox_item opens it with the inbox's
 * secret key and passes the record to apply_request or apply_accept. The outcome is a discard with
 * its reason, a keep for later, a store failure, or what was filed or changed. A request passes
 * the block list, the existing chats and its credential before file_request stores it; one that
 * meets the user's own waiting chat goes through cross instead. An accept can only complete a chat
 * this user created. Lasting state is in the store and the settings, none in this code.
 */
#include "app/pchat/requests/inbox_item_apply.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "app/pchat/service/setting_numbers.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/identity/display_name.hpp"
#include "core/messaging/private_chat_key.hpp"
#include "core/records/pchat_rules.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace inbox_outcome;

constexpr std::int64_t kKeepAtMost = 86'400;
constexpr std::int64_t kKeepWhileFresh = 1'800;
constexpr std::int64_t kFreshAtMargin = 300;
/// How much earlier than the user's own request a crossing one may have been made (clocks of
/// two machines differ): older, it is a copy kept somewhere and posted again, no answer.
constexpr std::int64_t kCrossingAllowance = 86'400;

// A result out of range stops at the nearer limit, as signed overflow is undefined: subtracting a
// far negative time from `now` gives the maximum, so the item counts as old.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

/// An item that may become usable once the account's other devices bring what it needs: kept
/// while young, dropped after a day, or sooner once the account state arrived well after it.
InboxItemOutcome wait_for(PchatService& service, InboxItemReason reason, std::int64_t item_ts, std::int64_t now) {
  // With an item at 1000: at now 2000 it is kept; at 3000 it is 2000 s old, and a fresh_at of 1301
  // or more discards it while 1300 keeps it. A missing or unreadable fresh_at keeps it too, and so
  // does an item time in the future, whose age is negative.
  const auto age = saturating_sub(now, item_ts);
  if (age >= kKeepAtMost) return Discard{reason};
  if (age >= kKeepWhileFresh) {
    const auto fresh_at = service.config_get("acct:fresh_at");
    const auto fresh = fresh_at ? parse_setting_i64(*fresh_at) : std::nullopt;
    if (fresh && *fresh > saturating_add(item_ts, kFreshAtMargin)) return Discard{reason};
  }
  return Keep{reason};
}

StoreFailed store_failed(const Error& error) { return StoreFailed{error.message}; }

// Refused ends in a discard. NotYet means that the link or the group key is not on this device, or
// that no proof check was given, and sends the item to wait_for.
enum class Credential { Valid, Refused, NotYet };

// Judges the link as it stands now and only reads it: a single link is not marked as used here. A
// token that matches no stored link may belong to one made on another device, hence NotYet and not
// Refused.
Result<Credential> link_credential(core::SqliteStore& store, const core::ChatRequestV1& request, std::int64_t now) {
  if (request.via_proof.size() != core::kLinkTokenSize) return Credential::Refused;
  auto link = core::get_chat_link(store, request.via_proof);
  if (!link) return tl::unexpected(link.error());
  if (!*link) return Credential::NotYet;
  const auto& row = **link;
  // An expires_at of 0 never expires. Otherwise the end is exclusive: with 1000, the link is good
  // at 999 and expired at 1000.
  const bool expired = row.expires_at != 0 && now >= row.expires_at;
  if (row.revoked || expired) return Credential::Refused;
  if (row.kind == core::link_kind::single && row.used) return Credential::Refused;
  return Credential::Valid;
}

Result<Credential> request_credential(PchatService& service, const core::ChatRequestV1& request, ByteView own_peer,
                                      std::int64_t now, const ViaProofCheck& via_proof) {
  auto& store = *service.env().host_store();
  if (request.via == core::chat_via::chat_link) return link_credential(store, request, now);
  if (request.via != core::chat_via::shared_group) return Credential::Refused;
  // Only a stored "0" turns group requests off; an absent setting lets them through to the proof.
  if (service.config_get("pchat:allow_from_groups") == "0") return Credential::Refused;
  const auto key = via_group_key(store, hex_encode(request.via_group_id));
  if (!key || !via_proof) return Credential::NotYet;
  return via_proof(request, *key, own_peer) ? Credential::Valid : Credential::Refused;
}

/// Whether the request was made for this user: through one of this user's chat links, whatever
/// became of it since, or with a membership proof that holds under a group both share. A request
/// made for someone else and handed on holds neither.
Result<bool> meant_for_me(PchatService& service, const core::ChatRequestV1& request, ByteView own_peer,
                          const ViaProofCheck& via_proof) {
  auto& store = *service.env().host_store();
  if (request.via == core::chat_via::chat_link) {
    if (request.via_proof.size() != core::kLinkTokenSize) return false;
    auto link = core::get_chat_link(store, request.via_proof);
    if (!link) return tl::unexpected(link.error());
    return link->has_value();
  }
  if (request.via != core::chat_via::shared_group) return false;
  // A missing group key counts as no here, where request_credential would wait: cross then
  // discards the request as HasChat.
  const auto key = via_group_key(store, hex_encode(request.via_group_id));
  return key && via_proof && via_proof(request, *key, own_peer);
}

// Held at the signed maximum, so that cross sees a huge value as a time far in the future and not
// as a negative one.
std::int64_t request_made_at(const core::ChatRequestV1& request) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(request.created_at, std::numeric_limits<std::int64_t>::max()));
}

core::ChatRequestRow request_row_from(PchatService& service, const core::ChatRequestV1& request,
                                      std::string chat_id, std::int64_t received_at) {
  core::ChatRequestRow row;
  row.chat_id = std::move(chat_id);
  row.requester_peer = request.requester_peer;
  row.requester_name = core::clean_display_name(request.requester_name);
  row.requester_pseudo = request.requester_pseudo;
  row.chat_key = request.chat_key;
  row.key_version = request.key_version == 0 ? 1 : request.key_version;
  row.via = request.via;
  if (request.via == core::chat_via::shared_group) {
    row.via_group_id = hex_encode(request.via_group_id);
    // The name this device knows the group by; the one the request carries is not believed.
    auto group = core::get_group(*service.env().host_store(), row.via_group_id);
    if (group && *group) row.via_group_name = core::clean_display_name((*group)->name, core::kViaGroupNameMaxChars);
  } else if (request.via == core::chat_via::chat_link) {
    row.via_token = request.via_proof;
  }
  // A preview of any other kind is dropped whole, and a thumbnail is kept only with a picture.
  if (request.preview && (request.preview->kind == core::preview_kind::text || request.preview->kind == core::preview_kind::picture)) {
    row.preview_kind = request.preview->kind;
    row.preview_text = request.preview->text;
    if (request.preview->kind == core::preview_kind::picture) row.preview_thumb = request.preview->thumb;
  }
  row.created_at = static_cast<std::int64_t>(request.created_at);
  row.received_at = received_at;
  row.status = core::kChatRequestPending;
  return row;
}

// Needs both the address and the key: with either missing, a target stored earlier for this chat
// stays as it is.
void save_reply_target(PchatService& service, const std::string& chat_id, const core::ChatRequestV1& request) {
  if (request.reply_inbox_addr.empty() || request.reply_kem_pk.empty()) return;
  (void)service.config_set("pchat:reply:" + chat_id,
                           hex_encode(request.reply_inbox_addr) + ":" + hex_encode(request.reply_kem_pk));
}

// Leaves out times, keys and copies, so that a repeat with the same name and preview counts as no
// change.
bool content_changed(const core::ChatRequestRow& before, const core::ChatRequestRow& after) {
  return before.preview_kind != after.preview_kind || before.preview_text != after.preview_text ||
         before.preview_thumb != after.preview_thumb || before.requester_name != after.requester_name;
}

/// Files a request that passed its checks, or one more copy of it.
InboxItemOutcome file_request(PchatService& service, const core::NodeItem& item, const core::ChatRequestV1& request,
                              const std::string& chat_id, std::int64_t now) {
  auto& store = *service.env().host_store();
  auto stored = core::get_chat_request(store, chat_id);
  if (!stored) return store_failed(stored.error());
  std::vector<core::NodeItem> copies;
  // A request that is no longer pending is not reopened by another copy, and a different requester
  // cannot take over its chat id.
  if (*stored) {
    if ((*stored)->status != core::kChatRequestPending) return Discard{InboxItemReason::Resolved};
    if ((*stored)->requester_peer != request.requester_peer) return Discard{InboxItemReason::OtherSender};
    copies = core::parse_node_item_list((*stored)->node_items);
  }
  // A copy already listed passes even when the list is full, so meeting the same item again does
  // not become TooManyCopies.
  if (std::find(copies.begin(), copies.end(), item) == copies.end()) {
    if (copies.size() >= kMaxRequestCopies) return Discard{InboxItemReason::TooManyCopies};
    copies.push_back(item);
  }
  auto pending = core::list_chat_requests(store, core::kChatRequestPending);
  if (!pending) return store_failed(pending.error());
  std::vector<core::NodeItem> superseded;
  for (const auto& other : *pending) {
    if (other.requester_peer != request.requester_peer || other.chat_id == chat_id) continue;
    for (auto& copy : core::parse_node_item_list(other.node_items)) superseded.push_back(std::move(copy));
  }

  // An older copy of a stored request only adds itself to the copies.
  const bool older = *stored && static_cast<std::int64_t>(request.created_at) < (*stored)->created_at;
  // An equal created_at counts as not older. With a stored request made at 500, a copy made at 400
  // leaves the content alone and only adds itself; one made at 600 replaces the content but keeps
  // the first received_at.
  auto row = older ? **stored : request_row_from(service, request, chat_id, *stored ? (*stored)->received_at : now);
  row.node_items = core::encode_node_item_list(copies);
  auto filed = core::upsert_chat_request(store, row);
  if (!filed) return store_failed(filed.error());
  if (!*filed) return Discard{InboxItemReason::NoRoom};
  // Comes after the filing, so a request turned away for lack of room leaves no reply target, and
  // an older copy does not bring back an outdated one.
  if (!older) save_reply_target(service, chat_id, request);
  const bool changed = *stored && !older && content_changed(**stored, row);
  return Request{chat_id, row.requester_name, std::move(superseded), !*stored, changed};
}

/// A request of the person whose answer `own` waits for. The smaller chat id stays (see the
/// header); a request not meant for this user, or made long before the user's own, is none of
/// it and goes as from anyone the user has a chat with.
InboxItemOutcome cross(PchatService& service, const core::NodeItem& item, const core::ChatRequestV1& request,
                       const std::string& chat_id, const core::DirectChatRow& own, std::int64_t now,
                       ByteView own_peer, const ViaProofCheck& via_proof) {
  auto meant = meant_for_me(service, request, own_peer, via_proof);
  if (!meant) return store_failed(meant.error());
  // With the user's own chat made at 200000, a request made at 113600 still crosses (113600 +
  // 86400 is not below 200000); one made at 113599 is discarded.
  if (!*meant || saturating_add(request_made_at(request), kCrossingAllowance) < own.created_at) {
    return Discard{InboxItemReason::HasChat};
  }
  Crossed crossed;
  crossed.own_chat_id = own.chat_id;
  crossed.their_chat_id = chat_id;
  crossed.reply_inbox_addr = request.reply_inbox_addr;
  crossed.reply_kem_pk = request.reply_kem_pk;
  crossed.their_made_at = request_made_at(request);
  // Both sides compare the same two ids, so they come to the same choice without a further
  // message. When the user's own id is the smaller, nothing is stored here.
  if (chat_id < own.chat_id) {
    auto filed = file_request(service, item, request, chat_id, now);
    auto* kept = std::get_if<Request>(&filed);
    // Only a filed request can take the place of the user's own: a discard or store failure goes
    // back as it is, and no crossing is reported.
    if (!kept) return filed;
    crossed.theirs_stays = true;
    crossed.superseded = std::move(kept->superseded);
  }
  return crossed;
}

// Verification comes first, as the later checks rely on requester_peer and chat_id. The credential
// comes last and is asked only of people the user has no chat with; a crossing request is judged
// by meant_for_me instead.
InboxItemOutcome apply_request(PchatService& service, const core::NodeItem& item, const InboxItem& fetched,
                               ByteView record, std::int64_t now, const ViaProofCheck& via_proof) {
  auto verified = core::verify_chat_request(record);
  if (!verified || verified->chat_id.size() != core::kChatIdSize) return Discard{InboxItemReason::Unreadable};
  const auto& request = *verified;
  const auto chat_id = hex_encode(request.chat_id);
  const auto own_peer = service.env().host_own_peer_id();
  if (request.requester_peer == own_peer) return Discard{InboxItemReason::SelfRequest};
  auto& store = *service.env().host_store();

  auto blocked = core::is_peer_blocked(store, request.requester_peer);
  if (!blocked) return store_failed(blocked.error());
  if (*blocked) return Discard{InboxItemReason::Blocked};
  auto in_use = core::chat_id_in_use(store, chat_id);
  if (!in_use) return store_failed(in_use.error());
  if (*in_use) return Discard{InboxItemReason::ChatExists};
  auto chat = core::get_direct_chat_by_peer(store, request.requester_peer);
  if (!chat) return store_failed(chat.error());
  if (*chat) {
    const auto& own = **chat;
    if (!own.created_by_me || own.state != core::kDirectChatWaiting) return Discard{InboxItemReason::HasChat};
    return cross(service, item, request, chat_id, own, now, own_peer, via_proof);
  }
  auto credential = request_credential(service, request, own_peer, now, via_proof);
  if (!credential) return store_failed(credential.error());
  if (*credential == Credential::Refused) return Discard{InboxItemReason::NoCredential};
  // The wait is counted from the time the node gave the item, not from created_at, which the
  // requester sets.
  if (*credential == Credential::NotYet) return wait_for(service, InboxItemReason::NoCredential, fetched.ts, now);
  return file_request(service, item, request, chat_id, now);
}

/// A pseudonym is a peer id of its own: neither this user's nor the other person's.
InboxItemOutcome apply_accept(PchatService& service, const InboxItem& fetched, ByteView record, std::int64_t now) {
  auto verified = core::verify_chat_accept(record);
  if (!verified || verified->chat_id.size() != core::kChatIdSize) return Discard{InboxItemReason::Unreadable};
  const auto& accept = *verified;
  const auto chat_id = hex_encode(accept.chat_id);
  auto& store = *service.env().host_store();
  auto found = core::get_direct_chat(store, chat_id);
  if (!found) return store_failed(found.error());
  // The chat may have been made on another of the account's devices and not have arrived yet, so
  // an unknown id waits instead of being dropped.
  if (!*found) return wait_for(service, InboxItemReason::NotMyChat, fetched.ts, now);
  const auto& chat = **found;
  if (!chat.created_by_me || chat.state == core::kDirectChatBlocked) return Discard{InboxItemReason::NotMyChat};
  // A verified record shows only who made it. This ties it to the person the chat is with, and
  // turns down a pseudonym equal to the user's own in this chat.
  if (accept.accepter_peer != chat.peer || accept.accepter_pseudo == chat.my_pseudo ||
      !core::is_pseudonym_sender(accept.accepter_pseudo, service.env().host_own_peer_id(), chat.peer)) {
    return Discard{InboxItemReason::BadAccept};
  }

  bool changed = false;
  // The pseudonym is set once: the first accept fixes it, the same one again passes, and a
  // different one is BadAccept. If a later step fails after this write, applying the accept again
  // therefore gets past here and on to the state.
  if (chat.peer_pseudo.empty()) {
    auto written = core::set_direct_chat_peer_pseudo(store, chat_id, accept.accepter_pseudo);
    if (!written) return store_failed(written.error());
    if (*written) {
      changed = true;
    } else {
      // Another writer came first: it must have written this same pseudonym.
      auto again = core::get_direct_chat(store, chat_id);
      if (!again) return store_failed(again.error());
      if (!*again || (*again)->peer_pseudo != accept.accepter_pseudo) return Discard{InboxItemReason::BadAccept};
    }
  } else if (chat.peer_pseudo != accept.accepter_pseudo) {
    return Discard{InboxItemReason::BadAccept};
  }
  // Only state 1 moves to 2, so a repeated accept leaves any other state alone.
  if (chat.state == 1) {
    if (auto active = core::set_direct_chat_state(store, chat_id, 2); !active) return store_failed(active.error());
    changed = true;
  }
  const auto name = core::clean_display_name(accept.accepter_name);
  if (!name.empty() && name != chat.name) {
    // A failed rename is only logged and does not undo the accept: the pseudonym and state are
    // already in place, and `changed` still reports what those steps did.
    if (auto renamed = core::rename_direct_chat(store, chat_id, name); !renamed) {
      spdlog::debug("[PCHAT] no se pudo poner el nombre del chat {}: {}", chat_id.substr(0, 8), renamed.error().message);
    } else {
      changed = true;
    }
  }
  return Accepted{changed, chat_id};
}

}  // namespace

bool membership_proof_holds(const core::ChatRequestV1& request, std::span<const std::uint8_t, 32> group_key,
                            ByteView own_peer) {
  return core::verify_via_proof(group_key, request, own_peer);
}

// The enumerator's value is the index, so the names must keep the order of InboxItemReason: a
// reason added there needs its name at the same place here.
std::string_view inbox_item_reason_name(InboxItemReason reason) {
  static constexpr std::string_view kNames[] = {"Unreadable", "UnknownVersion", "SelfRequest", "Blocked",
                                                "ChatExists", "HasChat",        "NoCredential", "OtherSender",
                                                "Resolved",   "NoRoom",         "TooManyCopies", "NotMyChat",
                                                "BadAccept"};
  return kNames[static_cast<std::size_t>(reason)];
}

// An unsupported version is waited for; any other opening error drops the item at once. `item`
// matters for requests alone, which record it among their copies.
InboxItemOutcome apply_inbox_item(PchatService& service, const core::NodeItem& item, const InboxItem& fetched,
                                  const InboxKeys& keys, std::int64_t now, const ViaProofCheck& via_proof) {
  auto opened = core::open_inbox_item(keys.kem.secret_key, fetched.blob);
  if (!opened) {
    if (opened.error() == core::RecordError::UnsupportedVersion) {
      return wait_for(service, InboxItemReason::UnknownVersion, fetched.ts, now);
    }
    return Discard{InboxItemReason::Unreadable};
  }
  if (opened->kind == core::InboxItemKind::Request) return apply_request(service, item, fetched, opened->record, now, via_proof);
  return apply_accept(service, fetched, opened->record, now);
}

// Gathers the copies of requests with status 0, 1 or 2. A status that cannot be listed is skipped,
// so the result may be partial, and an item listed by two requests appears twice.
std::vector<core::NodeItem> collect_request_node_items(PchatService& service) {
  std::vector<core::NodeItem> items;
  for (const std::int64_t status : {0, 1, 2}) {
    auto rows = core::list_chat_requests(*service.env().host_store(), status);
    if (!rows) continue;
    for (const auto& row : *rows) {
      for (auto& item : core::parse_node_item_list(row.node_items)) items.push_back(std::move(item));
    }
  }
  return items;
}

// Unknown group, missing key, bad hex, wrong length and store errors all give the same none, which
// request_credential treats as NotYet.
std::optional<std::array<std::uint8_t, 32>> via_group_key(core::SqliteStore& store, std::string_view group_id) {
  auto group = core::get_group(store, group_id);
  if (!group || !*group) return std::nullopt;
  // Private chats are ruled out, and a failed lookup counts as one: otherwise the key of a private
  // chat could back a proof of shared group membership.
  auto private_chat = core::is_direct_chat(store, group_id);
  if (!private_chat || *private_chat) return std::nullopt;
  auto key = core::get_group_key(store, group_id);
  if (!key || !*key) return std::nullopt;
  auto bytes = hex_decode(trim_white_space((*key)->key_hex));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace corvetail::app::pchat
