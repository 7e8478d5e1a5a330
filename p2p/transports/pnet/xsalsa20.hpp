#pragma once
// One direction's XSalsa20 keystream: successive calls continue where the last one stopped.
#include <array>
#include <cstdint>
#include <span>

namespace corvetail::p2p {

inline constexpr std::size_t kXSalsa20KeySize = 32;
inline constexpr std::size_t kXSalsa20NonceSize = 24;

class XSalsa20Stream {
 public:
  XSalsa20Stream(const std::array<std::uint8_t, kXSalsa20KeySize>& key,
                 const std::array<std::uint8_t, kXSalsa20NonceSize>& nonce);
  XSalsa20Stream(const XSalsa20Stream&) = delete;
  XSalsa20Stream& operator=(const XSalsa20Stream&) = delete;
  ~XSalsa20Stream();

  /// XORs `bytes` in place with the next bytes of the keystream.
  void apply(std::span<std::uint8_t> bytes) { apply(bytes, bytes.data()); }
  /// Writes `source` XORed with the next bytes of the keystream at `destination` (which holds
  /// source.size() bytes and is either `source` itself or does not overlap it).
  void apply(std::span<const std::uint8_t> source, std::uint8_t* destination);

 private:
  static constexpr std::size_t kBlockSize = 64;
  void load_block();

  std::array<std::uint8_t, kXSalsa20KeySize> key_;
  std::array<std::uint8_t, kXSalsa20NonceSize> nonce_;
  std::uint64_t next_block_ = 0;
  std::array<std::uint8_t, kBlockSize> block_{};
  std::size_t block_offset_ = kBlockSize;  // all of `block_` used
};

}  // namespace corvetail::p2p
