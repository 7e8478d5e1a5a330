#pragma once
// A private chat is stored twice: as its `direct_chats` row (the other person, both pseudonyms,
// how it began, its state) and as a group of two in `groups` with its own key in `group_keys`,
// so that every group machinery (messages, history, media) serves it. Here that pair is made,
// or repaired when a half is missing, and the chat is brought to life on this device.
//
//   auto ensured = ensure_direct_chat(store, secret, chat, now);   // under the creation lock
//   if (ensured && (ensured->created || ensured->repaired)) activate_direct_chat(activation, ensured->row, ensured->created);
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "app/pchat/service/hist_preview_queue.hpp"
#include "p2p/core/timer.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/group.hpp"
#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::pchat {

/// What a chat is created or repaired from.
struct NewDirectChat {
  Bytes peer;         // the other person's peer id bytes
  std::string name;   // cleaned to 64 characters; "Chat privado" when nothing is left
  Bytes peer_pseudo;  // may be empty (learnt from the accept)
  std::string via_group_id;
  std::string via_group_name;
  std::array<std::uint8_t, 16> chat_id{};
  std::array<std::uint8_t, 32> chat_key{};
  std::int64_t via = 1;  // 1 a shared group, 2 a chat link
  std::int64_t state = 1;
  std::int64_t created_at = 0;  // below 1: now
  std::uint32_t key_version = 1;
  bool created_by_me = false;
};

struct EnsuredChat {
  core::DirectChatRow row;
  bool created = false;
  bool repaired = false;
};

/// The group row that lets the group machinery serve the chat.
core::Group direct_chat_group_row(const core::DirectChatRow& chat);

/// Creates the chat, or completes a stored one (its group row, key and read mark), under one
/// process-wide lock. A second call for a complete chat changes nothing. Failures are texts for
/// the user; what a failed creation wrote stays, and the next call repairs it.
tl::expected<EnsuredChat, std::string> ensure_direct_chat(core::SqliteStore& store,
                                                          const core::PchatSecret& identity_secret,
                                                          const NewDirectChat& chat, std::int64_t now);

/// What bringing a chat to life needs of the application.
struct ChatActivation {
  core::SqliteStorePtr store;
  HistPreviewQueue* previews = nullptr;  // outlives the activation
  /// Starts the subscription of a gossip topic in a task of its own; never waits.
  std::function<void(std::string topic)> subscribe_chat_topic;
  /// Registers the chat with the Nerve nodes so that they keep its history.
  std::function<void(const std::string& chat_id)> prepare_chat_record;
  /// Starts, after `delay`, the chat's history backfill from its newest local message.
  std::function<void(const std::string& chat_id, std::int64_t newest, p2p::Duration delay)> start_group_backfill;
  std::int64_t now = 0;
};

/// Subscribes the chat's topic, then brings its history along in one of three ways:
///   preview   a chat just made, one never filled nor counted, or one only previewed: marked
///             for a history preview ("hist:preview:") and queued for it;
///   backfill  a chat whose fill never began, or that holds messages: registered with the
///             Nerve nodes (unless it is already) and backfilled 500 ms later from its newest
///             message;
///   wait      a fill begun with no message here yet: registered, and left to the backfill of
///             its opening.
/// A blocked chat gets none of it.
void activate_direct_chat(const ChatActivation& activation, const core::DirectChatRow& chat, bool created);

class PchatService;

/// `ensure_direct_chat` over the service's store, identity and clock; a chat made or repaired is
/// logged ("[PCHAT] chat … creado|reparado"), announced to the interface ("chats") and activated.
tl::expected<core::DirectChatRow, std::string> ensure_chat_record(PchatService& service, const NewDirectChat& chat);

/// Brings a stored chat to life again (after its accept arrived, at a resumption): its topic,
/// and its history preview when it has no history yet. Logs and does nothing for an unknown id.
void start_direct_chat(PchatService& service, std::string_view chat_id);

/// The chat's read mark on this device ("read_ts:" + id): 0 when absent, unreadable or negative.
std::int64_t local_read_mark(core::SqliteStore& store, std::string_view id);

}  // namespace corvetail::app::pchat
