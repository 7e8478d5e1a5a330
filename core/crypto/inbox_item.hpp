#pragma once
// Inbox items: what one user drops into another's inbox on the delivery nodes. Only the holder
// of the inbox's X-Wing secret key can open one, and nothing in it names the sender.
//
// Layout (no length fields; the item's length is the record's plus 1,150):
//   0      kind: 1 chat request, 2 chat acceptance
//   1      suite: 1 (X-Wing, HKDF-SHA256, ChaCha20-Poly1305)
//   2      X-Wing ciphertext, 1,120 bytes
//   1122   ChaCha20-Poly1305 nonce, 12 bytes
//   1134   ChaCha20-Poly1305 ciphertext of the record with its 16-byte tag
// The AEAD key is HKDF-SHA256 (no salt) of the X-Wing shared secret with the kind's tag as
// info; the same tag is the associated data. The tag is not written: the opener takes it from
// the kind byte, so an item whose kind was changed no longer opens.
#include <cstdint>
#include <string_view>

#include "core/crypto/xwing.hpp"
#include "core/records/pchat_record_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kInboxItemHeaderSize = 1134;
inline constexpr std::size_t kInboxItemMinBytes = 1150;
inline constexpr std::size_t kInboxItemMaxBytes = 16'384;
inline constexpr std::size_t kInboxItemRecordMaxBytes = kInboxItemMaxBytes - kInboxItemMinBytes;  // 15,234

enum class InboxItemKind : std::uint8_t { Request = 1, Accept = 2 };

namespace inbox_item_tag {
inline constexpr std::string_view request = "pchat/v1/request";
inline constexpr std::string_view accept = "pchat/v1/accept";
}  // namespace inbox_item_tag

/// Seals `record` for the holder of `kem_public_key` (1,216 bytes). Checks in this order: a
/// record over 15,234 bytes is TooLarge; a key of another length or whose ML-KEM part fails
/// its check is BadFormat; a key whose X25519 part is a low-order point is WeakKem. Draws the
/// encapsulation seed and the nonce from the operating system; nothing else.
PchatResult<Bytes> seal_inbox_item(std::uint8_t kind, std::string_view tag, ByteView kem_public_key, ByteView record);

struct OpenedItem {
  InboxItemKind kind = InboxItemKind::Request;
  Bytes record;
};

/// Checks in this order: 16,385 bytes or more TooLarge; 1 byte or less BadFormat; a kind other
/// than 1 or 2, then a suite other than 1, UnsupportedVersion; under 1,150 bytes BadFormat;
/// then anything that does not decapsulate or authenticate is Decrypt. The record inside is
/// the caller's to decode and verify.
PchatResult<OpenedItem> open_inbox_item(const XWingSecretKey& secret_key, ByteView item);

}  // namespace corvetail::core
