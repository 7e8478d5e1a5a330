#pragma once
// The minisign formats (as minisign publishes them) and a verification that streams the signed
// file. A public key file is an untrusted comment line and the base64 of "Ed", the 8-byte key
// id and the Ed25519 key. A signature file is an untrusted comment line, the base64 of the
// algorithm ("ED": over the BLAKE2b-512 digest of the file; "Ed": over the file itself), the
// key id and the signature, a "trusted comment: " line, and the base64 of the global
// signature over the signature and the trusted comment's text.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  ///< "ED"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Line breaks may be "\n" or "\r\n"; fails naming the line or field at fault.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

/// One file checked as it is read: refused at the start unless the signature is prehashed and
/// made by the key; `finish` checks the signature over the digest, then the global signature.
class MinisignStream {
 public:
  static Result<MinisignStream> start(const MinisignPublicKey& key, const MinisignSignature& signature);
  MinisignStream(MinisignStream&&) noexcept;
  MinisignStream& operator=(MinisignStream&&) noexcept;
  ~MinisignStream();

  void update(ByteView bytes);
  Result<void> finish();

 private:
  struct State;
  explicit MinisignStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvetail::core
