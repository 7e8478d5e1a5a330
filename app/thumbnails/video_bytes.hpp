#pragma once
// Random access to the plain bytes of a video that the decoder reads through callbacks rather
// than by file name: a video held in memory, or a sealed object on disk decrypted range by
// range as it is read, so that no plaintext copy of it ever reaches the disk.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

class VideoBytes {
 public:
  virtual ~VideoBytes() = default;
  /// The number of plain bytes.
  virtual std::uint64_t size() const = 0;
  /// Fills the start of `buffer` from `offset`: the count read, 0 at or past the end, or the
  /// reason it failed.
  virtual tl::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

/// Bytes the caller keeps alive while they are read.
class MemoryVideoBytes final : public VideoBytes {
 public:
  explicit MemoryVideoBytes(ByteView bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  tl::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  ByteView bytes_;
};

/// A sealed media object's file, read through the media range reader and decrypted in place
/// with its key. Nothing is authenticated: a wrong key reads as noise, which no decoder takes.
class SealedVideoFile final : public VideoBytes {
 public:
  /// Fails when the file cannot be measured, is shorter than the tag, or the key text is not a
  /// media key.
  static tl::expected<SealedVideoFile, std::string> open(std::filesystem::path path, std::string key_text);

  std::uint64_t size() const override { return plain_size_; }
  tl::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  SealedVideoFile(std::filesystem::path path, std::string key_text, std::uint64_t plain_size)
      : path_(std::move(path)), key_text_(std::move(key_text)), plain_size_(plain_size) {}

  std::filesystem::path path_;
  std::string key_text_;
  std::uint64_t plain_size_;
};

}  // namespace corvetail::app
