#pragma once
// Plaintext byte ranges of a stored media object, read from its file and, for a sealed object,
// decrypted in place by range (nothing is authenticated: the piece's CID proves the result).
// Blocking file reads, for the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/media_server/segments/partial_download_view.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// An object's file opened for ranged reads; closed when it goes.
class ObjectFile {
 public:
  static std::optional<ObjectFile> open(const std::filesystem::path& path, std::optional<std::string> key);
  ObjectFile(ObjectFile&& other) noexcept;
  ObjectFile& operator=(ObjectFile&&) = delete;
  ObjectFile(const ObjectFile&) = delete;
  ~ObjectFile();

  /// The stored length of the file; nothing when it cannot be asked.
  std::optional<std::uint64_t> stored_size() const;
  /// `length` plaintext bytes at plaintext offset `offset`; nothing on a short read or a bad key.
  std::optional<Bytes> read(std::uint64_t offset, std::uint64_t length) const;
  /// The ranges read one after the other into one buffer; nothing when one read fails.
  std::optional<Bytes> read_ranges(const std::vector<PlainRange>& ranges) const;

 private:
  ObjectFile(int fd, std::optional<std::string> key) : fd_(fd), key_(std::move(key)) {}
  int fd_;
  std::optional<std::string> key_;
};

}  // namespace corvetail::app
