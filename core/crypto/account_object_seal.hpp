#pragma once
// The account state leaves the device only as sealed objects on the chat nodes: one root and up
// to 1,024 pages. Form: 0x01 (format), 0x01 (suite), a 12-byte random nonce, then the
// ChaCha20-Poly1305 ciphertext with its tag; at least 30 and at most 1,048,576 bytes. The
// associated data, never stored, is "pchat/v1/acct", 0x00, the kind (0 root, 1 page) and the
// page index as 4 bytes big-endian (zero for the root), so a page opened under another index,
// or a root opened as a page, does not authenticate.
//
// The key is the identity's "acct-key" sub-key, the same on every device of the account; the
// callers derive it when they need it and let it wipe itself, and every call here works on a
// copy it wipes on every path. Nothing here logs.
#include <cstdint>

#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/account_state.hpp"
#include "core/records/pchat_record_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kAccountObjectMaxBytes = 1'048'576;
inline constexpr std::size_t kAccountPlaintextMaxBytes = 1'048'546;
inline constexpr std::uint32_t kAccountMaxLayout = 1'024;

using AccountStateKey = SecretBytes<32>;
AccountStateKey derive_account_state_key(const PchatSecret& identity_secret);

/// TooLarge for a plaintext of 1,048,547 bytes or more. The index is ignored for the root.
PchatResult<Bytes> seal_account_object(const AccountStateKey& key, AccountKeyKind kind, std::uint32_t index,
                                       ByteView plaintext);
/// Checks in this order: over 1,048,576 bytes TooLarge; under 2 BadFormat; first bytes other
/// than 01 01 UnsupportedVersion; under 30 BadFormat; a failed opening Decrypt.
PchatResult<Bytes> open_account_object(const AccountStateKey& key, AccountKeyKind kind, std::uint32_t index,
                                       ByteView sealed);

/// 1 ≤ layout ≤ 1,024, every page reference below the layout and none twice.
bool valid_account_root(const RootV1& root);
/// The root's encoding padded to its size class (1,024 · 2^k bytes, at most 1,048,546);
/// TooLarge above that.
PchatResult<Bytes> encode_account_root(const RootV1& root);
/// The same padding rule for a page about to be published.
PchatResult<Bytes> encode_account_page(const PageV1& page);
/// BadFormat for an invalid root.
PchatResult<Bytes> seal_account_root(const AccountStateKey& key, const RootV1& root);
/// Opened, decoded and checked (BadFormat), without its padding.
PchatResult<RootV1> open_account_root(const AccountStateKey& key, ByteView sealed);
/// Opened for page `index`, decoded and checked: its own index is `index`, below its layout of
/// 1 to 1,024 (BadFormat); without its padding.
PchatResult<PageV1> open_account_page(const AccountStateKey& key, std::uint32_t index, ByteView sealed);

}  // namespace corvetail::core
