#include "core/messaging/group_admission.hpp"

#include <spdlog/spdlog.h>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/messaging/message_contenders.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_forms.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

namespace {

// The last second at which a row without its author's signature may still be dated.
constexpr std::int64_t kLastUnsignedSecond = kUnsignedCutoff - 1;

using Admission = tl::expected<ChatMessage, RowRejection>;

// The group's key, when one is stored and reads as 32 bytes; a store failure is kept apart,
// because it must refuse where a missing key lets a sealed row in.
struct HeldKey {
  std::optional<GroupKeyBytes> key;
  bool stored = false;  // a key row exists, readable or not
  bool failed = false;
};

HeldKey held_key(SqliteStore& store, std::string_view group_id) {
  auto stored = get_group_key(store, group_id);
  if (!stored) return {std::nullopt, false, true};
  if (!*stored) return {};
  return {parse_group_key((*stored)->key_hex), true, false};
}

// A row from the network that claims a pseudonymous writer only means it inside its own seal:
// a peer's copy, or one with nothing sealed, is taken without that claim.
void drop_unsealed_writer_claim(ChatMessage& row, InsertOrigin origin) {
  if (!row.wire_sender.empty() && (origin == InsertOrigin::OtherPeer || row.enc_body.empty())) row.wire_sender.clear();
}

// A row that carries no author signature. Before the cut-over such rows were normal, so one is
// refused only when a signed copy of the same message is already known, or, once the cut-over
// has passed, when a peer offers it with a time other than the stored copy's.
std::optional<RowRejection> unsigned_row_verdict(SqliteStore& store, const ChatMessage& row, const GroupKeyBytes& key,
                                                 InsertOrigin origin, std::int64_t now) {
  if (origin == InsertOrigin::Local) return std::nullopt;
  if (origin == InsertOrigin::OtherPeer && row.timestamp > kLastUnsignedSecond) return RowRejection::NoAuthorSignature;
  const StoredMessageCheck stored = open_stored_message(store, row, key);
  switch (stored.verdict) {
    case StoredVerdict::None: return std::nullopt;
    case StoredVerdict::Signed: return RowRejection::NoAuthorSignature;
    case StoredVerdict::StoreError: return RowRejection::StoreFailure;
    case StoredVerdict::Unconfirmed: {
      const bool rewritten = now > kLastUnsignedSecond && origin == InsertOrigin::OtherPeer &&
                             row.timestamp != stored.timestamp;
      if (rewritten) return RowRejection::NoAuthorSignature;
      return std::nullopt;
    }
  }
  return RowRejection::StoreFailure;
}

// The author rule on an opened row.
std::optional<RowRejection> author_verdict(SqliteStore& store, const ChatMessage& row, const OpenedMessage& opened,
                                           const GroupKeyBytes& key, InsertOrigin origin, std::int64_t now) {
  switch (opened.status.kind) {
    case SealStatus::Kind::Signed: return std::nullopt;
    case SealStatus::Kind::UnknownSuite: return RowRejection::UnknownSuite;
    case SealStatus::Kind::Forged: return RowRejection::NotSendersSignature;
    case SealStatus::Kind::Unsigned: return unsigned_row_verdict(store, row, key, origin, now);
  }
  return RowRejection::NotSendersSignature;
}

// A row without a sealed body enters from the own account, and from a peer only while the group
// has no key: once it has one, everything in it travels sealed.
Admission admit_without_body(SqliteStore& store, ChatMessage row, InsertOrigin origin) {
  if (origin != InsertOrigin::OtherPeer) return row;
  const HeldKey held = held_key(store, row.group_id);
  if (held.failed) return tl::unexpected(log_row_without_envelope(row, RowRejection::StoreFailure));
  if (held.stored) return tl::unexpected(log_row_without_envelope(row, RowRejection::NoEnvelope));
  return row;
}

}  // namespace

tl::expected<ChatMessage, RowRejection> admit_group_row(SqliteStore& store, ChatMessage row, InsertOrigin origin,
                                                        std::optional<std::int64_t> now) {
  drop_unsealed_writer_claim(row, origin);
  if (origin != InsertOrigin::Local) {
    const SealCheck seal = verify_message_seal(row);
    if (seal != SealCheck::Valid && seal != SealCheck::Absent) {
      spdlog::debug("[SELLO] fila {} de {}: su sello de fuera no cuadra: no entra", message_chars(row.id),
                    first_chars(row.group_id));
      return tl::unexpected(RowRejection::OuterSeal);
    }
  }
  if (row.enc_body.empty()) return admit_without_body(store, std::move(row), origin);

  const HeldKey held = held_key(store, row.group_id);
  if (held.key) {
    if (auto opened = open_sealed_message(row, *held.key)) {
      auto refused = author_verdict(store, row, *opened, *held.key, origin, now.value_or(0));
      if (refused) return tl::unexpected(reject_author_row(row, opened->status, *refused));
      return std::move(opened->message);
    }
  }
  // No key, an unreadable one, a failed look-up or a body that does not open: the row waits
  // sealed. A peer's copy is kept only in the form in which it travels.
  if (origin != InsertOrigin::OtherPeer) return row;
  return to_envelope_form(std::move(row));
}

void check_group_row_signatures(ChatMessage row, InsertOrigin origin, const std::optional<GroupKeyBytes>& key) {
  // The same steps as the admission's, in its order, on the row as it sees it.
  drop_unsealed_writer_claim(row, origin);
  if (origin != InsertOrigin::Local) {
    const SealCheck seal = verify_message_seal(row);
    if (seal != SealCheck::Valid && seal != SealCheck::Absent) return;
  }
  if (row.enc_body.empty() || !key) return;
  (void)open_sealed_message(row, *key);
}

}  // namespace corvetail::core
