#pragma once
// The identity of a long-running example node: kept in a key file, so that a restarted node is
// the same peer, or a fresh one per run without a file.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "p2p/identity/keypair.hpp"

namespace corvetail::examples {

/// The identity kept in `file`, made and written there (mode 0600) when the file does not exist;
/// a fresh one without a file. None when the file holds no key or cannot be written.
inline std::optional<p2p::Keypair> key_file_identity(const std::string& file) {
  if (file.empty()) return p2p::Keypair::generate_ed25519();
  if (std::ifstream in(file, std::ios::binary); in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto kept = p2p::Keypair::from_protobuf_encoding(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!kept) return std::nullopt;
    return std::move(*kept);
  }
  auto fresh = p2p::Keypair::generate_ed25519();
  auto encoded = fresh.to_protobuf_encoding();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!encoded || fd < 0) return std::nullopt;
  const bool written = ::write(fd, encoded->data(), encoded->size()) == static_cast<ssize_t>(encoded->size());
  ::close(fd);
  if (!written) return std::nullopt;
  return fresh;
}

}  // namespace corvetail::examples
