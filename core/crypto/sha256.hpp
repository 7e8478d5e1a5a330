#pragma once
// SHA-256 digests. OpenSSL's implementation is used because it takes the CPU's SHA
// instructions where they exist, which convergent sealing of large media depends on.
#include <array>
#include <cstdint>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
/// The digest of `head` followed by `tail`, without joining them.
Sha256Digest sha256(ByteView head, ByteView tail);

/// Incremental form, for digests over several pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(ByteView data);
  Sha256Digest finish();

 private:
  void* ctx_;
};

}  // namespace corvetail::core
