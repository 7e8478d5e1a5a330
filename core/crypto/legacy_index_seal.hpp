#pragma once
// The sealed recovery index that earlier versions kept on the nodes, opened once to carry its
// content over. Layout: 0x01 (format), 0x01 (suite), 12-byte nonce, ChaCha20-Poly1305
// ciphertext of the IndexV1 with its tag, under the identity's "index-key" with the associated
// data "pchat/v1/index"; at least 30 and at most 1,048,576 bytes.
#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/pchat_index.hpp"
#include "core/records/pchat_record_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kLegacyIndexMaxBytes = 1'048'576;

/// Checks in this order: over 1,048,576 bytes TooLarge; 1 byte or less BadFormat; first bytes
/// other than 01 01 UnsupportedVersion; under 30 bytes BadFormat; a failed opening Decrypt; a
/// plaintext that is no IndexV1 BadFormat.
PchatResult<IndexV1> open_legacy_index(const IndexKeys& keys, ByteView sealed);

}  // namespace corvetail::core
