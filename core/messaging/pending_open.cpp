/*
 * Takes each sealed row of a group through one decision in open_one: write its opened fields,
 * leave it closed, remove it, or let a signed contender take its place. PendingWalk holds only
 * references and a view, so it must not outlive the call that builds it. Store failures do not
 * stop the walk; they only leave a row out of the count.
 */
#include "core/messaging/pending_open.hpp"

#include <spdlog/spdlog.h>

#include "core/messaging/group_key_events.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/messages_seal.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

namespace {

// The last second at which an unsigned row is still opened; one stamped kUnsignedCutoff itself
// stays closed.
constexpr std::int64_t kOpenLastUnsignedSecond = kUnsignedCutoff - 1;

struct PendingWalk {
  SqliteStore& store;
  std::string_view group_id;
  const GroupKeyBytes& key;
  const MediaKeySaver& save_media_keys;
  std::optional<std::int64_t> now;

  std::size_t lenient_contender_check(const ChatMessage& stored) const {
    return replace_with_signed_contender(store, stored, key, ContenderSender::Any, save_media_keys, now);
  }

  std::size_t settle(const std::string& id) const {
    return settle_message_contenders(store, group_id, id, key, save_media_keys, now);
  }

  std::size_t remove_forged(const ChatMessage& stored, const SealStatus& status) const {
    spdlog::info("[AUTOR] fila guardada {} de {}: su firma de autor no cuadra ({}): se quita", message_chars(stored.id),
                 first_chars(group_id), status.log_form());
    // The body that was judged goes along with the delete, so a row rewritten meanwhile is not
    // removed on an old verdict. Contenders are settled only once the row is gone.
    auto removed = delete_sealed_message_if_unchanged(store, group_id, stored.id, stored.enc_body);
    return removed && *removed ? settle(stored.id) : 0;
  }

  std::size_t write_opened(const ChatMessage& stored, ByteView current_seal, const ChatMessage& opened) const {
    std::size_t count = 0;
    auto written = write_opened_fields(store, group_id, stored.id, stored.enc_body, current_seal, opened);
    if (written && *written) {
      // Media keys are taken from the row as now stored, not from the opened copy. If this read
      // fails the keys are not saved, but the row still counts.
      auto reread = get_message(store, group_id, stored.id);
      if (!reread) {
        spdlog::warn("[KEY] no se pudo leer el mensaje {} recién abierto en {} para guardar las claves de su media: {}",
                     message_chars(stored.id), first_chars(group_id), reread.error().message);
      } else if (*reread && save_media_keys) {
        save_media_keys(**reread);
      }
      ++count;
    }
    return count + settle(stored.id);
  }

  std::size_t open_one(const ChatMessage& stored) const {
    auto opened = open_sealed_message(stored, key);
    // The key does not open this row, so any signed contender may replace it, whoever sent it.
    if (!opened) return lenient_contender_check(stored);
    const SealStatus& status = opened->status;
    if (status.is(SealStatus::Kind::Forged)) return remove_forged(stored, status);

    // Tracks the seal the row holds in the store. When opening dropped the seal and the store
    // cleared it too, the copy is emptied so that write_opened passes on the present value.
    Bytes current_seal = stored.seal;
    if (!stored.seal.empty() && opened->message.seal.empty()) {
      auto cleared = clear_message_seal(store, group_id, stored.id, stored.enc_body, stored.seal);
      if (cleared && *cleared) current_seal.clear();
    }
    const bool is_unsigned = status.is(SealStatus::Kind::Unsigned);
    if (status.is(SealStatus::Kind::UnknownSuite) || (is_unsigned && stored.timestamp > kOpenLastUnsignedSecond)) {
      spdlog::debug("[AUTOR] fila guardada {} de {}: se queda cerrada ({})", message_chars(stored.id),
                    first_chars(group_id), status.log_form());
      // An unknown suite is left alone, without trying contenders; a late unsigned row may still
      // give way to a signed one.
      return is_unsigned ? lenient_contender_check(stored) : 0;
    }
    if (is_unsigned) {
      const std::size_t replaced =
          replace_with_signed_contender(store, stored, key, ContenderSender::SameAsRow, save_media_keys, now);
      // A contender was admitted in place of this row, so the old fields must not be written over
      // it.
      if (replaced != 0) return replaced;
    }
    return write_opened(stored, current_seal, opened->message);
  }
};

}  // namespace

std::size_t open_pending_group_messages(SqliteStore& store, std::string_view group_id, const GroupKeyBytes& key,
                                        const MediaKeySaver& save_media_keys, std::optional<std::int64_t> now) {
  // A chat's rows are opened by its own seal, never by a group key; nor are the rows of an id
  // the store cannot tell from a chat.
  if (names_private_chat_or_unknown(store, group_id)) return 0;
  auto pending = list_sealed_messages(store, group_id);
  if (!pending) return 0;
  const PendingWalk walk{store, group_id, key, save_media_keys, now};
  std::size_t count = 0;
  for (const SealedRow& row : *pending) {
    // Read again for each id, because the list was taken before the walk and a row may have gone
    // or changed since.
    auto stored = get_message(store, group_id, row.id);
    if (!stored || !*stored) continue;
    count += walk.open_one(**stored);
  }
  return count;
}

}  // namespace corvetail::core
