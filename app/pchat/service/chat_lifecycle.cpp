/*
 * Makes or completes the stored form of a private chat, then starts its topic and history.
 * ensure_chat_record goes through ensure_direct_chat, which under a process-wide lock either
 * repairs a stored chat or checks and creates a new one, and then activates the chat if it was
 * created or repaired. start_direct_chat activates a stored chat without the repair. Activation
 * reads the store to choose between a preview, a backfill and waiting. The `direct_chats` row
 * decides whether a chat exists, so it is the first thing a creation writes.
 */
#include "app/pchat/service/chat_lifecycle.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "app/pchat/service/pchat_registry.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "app/program/log_text.hpp"
#include "core/identity/display_name.hpp"
#include "core/identity/topics.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::size_t kChatNameMaxChars = 64;
constexpr std::size_t kChatGroupTextMaxChars = 128;

/// Two creations or repairs of any chats never interleave: each reads, checks and writes the
/// pair of rows as one step.
std::mutex& chat_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared by the writer and the reader of the mark: id "ab12" gives "read_ts:ab12".
std::string read_mark_key(std::string_view id) { return "read_ts:" + std::string(id); }

/// A chat that exists with its read mark gets none written; one without gets "0".
Result<void> ensure_read_mark(core::SqliteStore& store, std::string_view id) {
  auto mark = core::get_config(store, read_mark_key(id));
  // A mark that cannot be read is an error, not an absence, so it is not overwritten with "0".
  if (!mark) return tl::unexpected(mark.error());
  if (*mark) return {};
  return core::set_config(store, read_mark_key(id), "0");
}

using EnsureResult = tl::expected<EnsuredChat, std::string>;

// Writes only what is missing and leaves existing halves as they are. The stored row is the
// reference: the group row is built from it, not from `chat`, which supplies nothing but the key.
EnsureResult repair_stored_chat(core::SqliteStore& store, core::DirectChatRow stored, const NewDirectChat& chat) {
  bool repaired = false;
  auto group = core::get_group(store, stored.chat_id);
  if (!group) return tl::unexpected(group.error().message);
  if (!*group) {
    if (auto upserted = core::upsert_group(store, direct_chat_group_row(stored)); !upserted) {
      return tl::unexpected(upserted.error().message);
    }
    repaired = true;
  }
  auto key = core::get_group_key(store, stored.chat_id);
  if (!key) return tl::unexpected(key.error().message);
  if (!*key) {
    // The key comes from the caller, its version from the stored row, so that the row and the key
    // entry name the same version.
    if (auto stored_key = core::upsert_group_key(store, stored.chat_id, hex_encode(chat.chat_key), stored.key_version);
        !stored_key) {
      return tl::unexpected(stored_key.error().message);
    }
    repaired = true;
  }
  // Adding the mark alone does not count as a repair, so ensure_chat_record then neither announces
  // nor activates the chat.
  if (auto mark = ensure_read_mark(store, stored.chat_id); !mark) return tl::unexpected(mark.error().message);
  return EnsuredChat{std::move(stored), false, repaired};
}

/// The checks of a chat about to be created, in the order the user is told of the first failure.
std::optional<std::string> creation_refusal(core::SqliteStore& store, const std::string& id, const NewDirectChat& chat,
                                            ByteView own_pseudo) {
  // A failed read refuses the creation with the store's own message: the checks must all be
  // answered before the first write.
  auto group = core::get_group(store, id);
  if (!group) return group.error().message;
  if (*group) return "Ya existe un grupo con ese identificador: no se puede crear el chat privado.";
  auto messages = core::count_group_messages(store, id);
  if (!messages) return messages.error().message;
  if (*messages > 0) return "Ya hay mensajes guardados con ese identificador: no se puede crear el chat privado.";
  auto key = core::get_group_key(store, id);
  if (!key) return key.error().message;
  if (*key && (*key)->key_hex != hex_encode(chat.chat_key)) {
    return "Ya hay una clave guardada con ese identificador: no se puede crear el chat privado.";
  }
  if (!p2p::PeerId::from_bytes(chat.peer)) return "La persona del chat privado no es válida.";
  if (chat.state < 1 || chat.state > 3) return "El estado del chat privado no es válido.";
  if (chat.via < 1 || chat.via > 2) return "El origen del chat privado no es válido.";
  if (chat.key_version == 0) return "La versión de la clave del chat privado no es válida.";
  // An empty pseudonym skips these checks. Otherwise it must have 38 bytes, yield a public key and
  // differ both from our own pseudonym in this chat and from the other person's plain peer id.
  if (!chat.peer_pseudo.empty()) {
    const bool usable = chat.peer_pseudo.size() == 38 && core::record_peer_public_key(chat.peer_pseudo).has_value() &&
                        !std::ranges::equal(chat.peer_pseudo, own_pseudo) &&
                        !std::ranges::equal(chat.peer_pseudo, chat.peer);
    if (!usable) return "El seudónimo de la otra persona no es válido.";
  }
  return std::nullopt;
}

core::DirectChatRow new_chat_row(const std::string& id, const NewDirectChat& chat, Bytes own_pseudo,
                                 std::int64_t now) {
  core::DirectChatRow row;
  row.chat_id = id;
  row.peer = chat.peer;
  row.peer_pseudo = chat.peer_pseudo;
  row.my_pseudo = std::move(own_pseudo);
  row.name = core::clean_display_name(chat.name, kChatNameMaxChars);
  if (row.name.empty()) row.name = "Chat privado";
  row.state = chat.state;
  row.via = chat.via;
  row.via_group_id = core::clean_display_name(chat.via_group_id, kChatGroupTextMaxChars);
  row.via_group_name = core::clean_display_name(chat.via_group_name, kChatGroupTextMaxChars);
  row.verified = false;
  row.key_version = chat.key_version;
  row.created_at = chat.created_at >= 1 ? chat.created_at : now;
  row.created_by_me = chat.created_by_me;
  return row;
}

EnsureResult create_chat(core::SqliteStore& store, const std::string& id, const NewDirectChat& chat,
                         const core::PchatSecret& identity_secret, std::int64_t now) {
  const core::ChatPseudonym own = core::derive_chat_pseudonym_key(identity_secret, std::span(chat.chat_id));
  const Bytes own_pseudo = own.peer_id.to_bytes();
  if (auto refused = creation_refusal(store, id, chat, own_pseudo)) return tl::unexpected(std::move(*refused));
  core::DirectChatRow row = new_chat_row(id, chat, own_pseudo, now);
  // The row goes first because ensure_direct_chat looks for it to choose its path. If the group
  // write then fails, the next call finds the row and repairs the rest; were the group written
  // first, a failure right after it would make creation_refusal turn later attempts away.
  if (auto inserted = core::insert_direct_chat(store, row); !inserted) return tl::unexpected(inserted.error().message);
  if (auto group = core::upsert_group(store, direct_chat_group_row(row)); !group) {
    return tl::unexpected(group.error().message);
  }
  if (auto key = core::upsert_group_key(store, id, hex_encode(chat.chat_key), row.key_version); !key) {
    return tl::unexpected(key.error().message);
  }
  if (auto mark = ensure_read_mark(store, id); !mark) return tl::unexpected(mark.error().message);
  return EnsuredChat{std::move(row), true, false};
}

enum class HistoryMode : std::uint8_t { Preview, Backfill, Wait };

struct HistoryPlan {
  HistoryMode mode = HistoryMode::Preview;
  std::int64_t after = 0;  // where the chat's history ends (core::history_end_before); outside a preview only
};

/// Read failures count as absent: the chat then gets the lighter preview, or a backfill.
HistoryPlan history_plan(core::SqliteStore& store, const std::string& id, bool created) {
  if (created) return {};
  auto fill = core::get_config(store, "hist:fill:" + id);
  const bool has_fill = fill && fill->has_value();
  auto stats = core::find_group_stats(store, id);
  const bool has_stats = stats && stats->has_value();
  // A chat that still counts as a preview stays one even when it has a fill entry or stats;
  // otherwise either of those two is enough to take it out of the preview.
  if ((!has_fill && !has_stats) || core::is_group_preview(store, id)) return {};
  const std::int64_t newest = core::get_latest_message_timestamp(store, id).value_or(0);
  const std::int64_t after = core::history_end_before(store, id, core::store_now_seconds()).value_or(0);
  // `newest` only chooses the mode; the backfill starts from `after`. With stats but no fill
  // entry, newest 0 gives Backfill; with a fill entry, newest 0 gives Wait and newest 1700 gives
  // Backfill.
  return {!has_fill || newest > 0 ? HistoryMode::Backfill : HistoryMode::Wait, after};
}

constexpr p2p::Duration kChatBackfillDelay = std::chrono::milliseconds(500);

void queue_chat_preview(const ChatActivation& activation, core::SqliteStore& store, const std::string& id) {
  const std::string mark_key = core::preview_mark_key(id);
  // An existing mark keeps its first time; one that cannot be read is written again.
  if (auto mark = core::get_config(store, mark_key); !mark || !*mark) {
    if (auto written = core::set_config(store, mark_key, std::to_string(activation.now)); !written) {
      spdlog::warn("[PCHAT] no se pudo guardar {}: {}", loggable_key(mark_key), written.error().message);
    }
  }
  const std::int64_t cursor = local_read_mark(store, id);
  if (activation.previews->queue_history_preview(id, cursor)) {
    spdlog::debug("[HIST] {}: vista previa encolada (cursor {})", id, cursor);
  }
}

}  // namespace

core::Group direct_chat_group_row(const core::DirectChatRow& chat) {
  core::Group group;
  group.id = chat.chat_id;
  group.name = chat.name;
  group.created_at = chat.created_at;
  group.member_count = 2;
  // The chat carries the other person's name, so it serves as the creator's when they made it;
  // empty stands for this user.
  group.creator_name = chat.created_by_me ? std::string() : chat.name;
  return group;
}

EnsureResult ensure_direct_chat(core::SqliteStore& store, const core::PchatSecret& identity_secret,
                                const NewDirectChat& chat, std::int64_t now) {
  const std::string id = hex_encode(chat.chat_id);
  // Held from the lookup to the last write. Otherwise two calls for one id could both find no row
  // and both try to create it.
  std::lock_guard lock(chat_creation_mutex());
  auto stored = core::get_direct_chat(store, id);
  if (!stored) return tl::unexpected(stored.error().message);
  auto ensured = *stored ? repair_stored_chat(store, std::move(**stored), chat)
                         : create_chat(store, id, chat, identity_secret, now);
  // The process's list answers the private-chat test before the store does.
  if (ensured && ensured->created) {
    if (const auto registry = pchat_global()) registry->register_direct_chat_id(id);
  }
  return ensured;
}

void activate_direct_chat(const ChatActivation& activation, const core::DirectChatRow& chat, bool created) {
  if (chat.state == core::kDirectChatBlocked) {
    spdlog::debug("[PCHAT] chat {} bloqueado: sin suscripción ni sincronización", short_id(chat.chat_id));
    return;
  }
  core::SqliteStore& store = *activation.store;
  const std::string& id = chat.chat_id;
  // Chosen before the topic is subscribed, so a message that arrives through it cannot change the
  // mode.
  const HistoryPlan plan = history_plan(store, id, created);
  activation.subscribe_chat_topic(core::group_topic(id));
  // Registration with the Nerve nodes is left to the preview's own run, which does it once the
  // host lets the chat go.
  if (plan.mode == HistoryMode::Preview) return queue_chat_preview(activation, store, id);
  // An unreadable flag counts as not archived, so the chat is registered then too.
  if (auto archived = core::is_group_archived(store, id); !archived || !*archived) activation.prepare_chat_record(id);
  if (plan.mode == HistoryMode::Backfill) return activation.start_group_backfill(id, plan.after, kChatBackfillDelay);
  spdlog::debug("[PCHAT] chat {}: su relleno a medias sin mensajes en local lo baja el relleno al abrirlo", short_id(id));
}

namespace {

ChatActivation service_activation(PchatService& service, core::SqliteStorePtr store) {
  PchatEnv& env = service.env();
  // Aggregate initialisation: the values must follow the field order of ChatActivation. The
  // callbacks hold `env` by reference and the queue is a plain pointer, so the service must
  // outlive each copy of this value.
  return ChatActivation{std::move(store), &service.hist_previews(),
                        [&env](std::string topic) { env.host_subscribe_chat_topic(std::move(topic)); },
                        [&env](const std::string& chat_id) { env.host_prepare_chat_record(chat_id); },
                        [&env](const std::string& chat_id, std::int64_t newest, p2p::Duration delay) {
                          env.host_start_group_backfill(chat_id, newest, delay);
                        },
                        env.host_now()};
}

}  // namespace

tl::expected<core::DirectChatRow, std::string> ensure_chat_record(PchatService& service, const NewDirectChat& chat) {
  PchatEnv& env = service.env();
  core::SqliteStorePtr store = env.host_store();
  const core::PchatSecret secret = core::pchat_identity_secret(env.host_identity_keypair());
  // The creation lock is released when this returns, so the notice and the activation below run
  // outside it.
  auto ensured = ensure_direct_chat(*store, secret, chat, env.host_now());
  if (!ensured) return tl::unexpected(std::move(ensured.error()));
  if (ensured->created || ensured->repaired) {
    spdlog::info("[PCHAT] chat {} {}", short_id(ensured->row.chat_id), ensured->created ? "creado" : "reparado");
    env.host_notify_ui(pchat_ui::ChatsChanged{});
    // A repaired chat passes `created` as false, so its history plan comes from what the store
    // holds; a new one goes straight to the preview.
    activate_direct_chat(service_activation(service, store), ensured->row, ensured->created);
  }
  return std::move(ensured->row);
}

void start_direct_chat(PchatService& service, std::string_view chat_id) {
  core::SqliteStorePtr store = service.env().host_store();
  auto chat = core::get_direct_chat(*store, chat_id);
  if (!chat) {
    spdlog::warn("[PCHAT] start_direct_chat: no se pudo leer el chat: {}", chat.error().message);
    return;
  }
  if (!*chat) {
    spdlog::debug("[PCHAT] start_direct_chat: {} no es un chat", short_id(chat_id));
    return;
  }
  activate_direct_chat(service_activation(service, store), **chat, false);
}

std::int64_t local_read_mark(core::SqliteStore& store, std::string_view id) {
  auto stored = core::get_config(store, read_mark_key(id));
  if (!stored || !*stored) return 0;
  std::string_view text = **stored;
  // from_chars takes a minus sign but no plus: "+1700" must lose it to read as 1700.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "12x", "" and a value too big for 64 bits all give 0. "-5"
  // does parse and is raised to 0 below.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return std::max<std::int64_t>(value, 0);
}

}  // namespace corvetail::app::pchat
