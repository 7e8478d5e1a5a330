#pragma once
// The open ".part" file of a download: a read-write descriptor that closes when dropped. Chunks
// go to their final offsets with `write_at`; the length is set once, with `set_length`, which
// leaves a hole (no blocks) wherever nothing was written yet; `read_at` reads back what is there.
#include <cstdint>
#include <filesystem>
#include <span>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::app::downloads {

class PartFile {
 public:
  PartFile() = default;

  /// Opens `path` for reading and writing, creating it (empty) when it does not exist.
  static Result<PartFile> open(const std::filesystem::path& path);

  /// Another handle on the same open file, closed on its own: reads through it see the writes
  /// made through this one.
  Result<PartFile> duplicate() const;

  bool is_open() const { return static_cast<bool>(fd_); }
  int descriptor() const { return fd_.get(); }

  /// Writes all of `bytes` at `offset`; the error is the system's reason.
  Result<void> write_at(std::uint64_t offset, ByteView bytes);
  /// Fills all of `into` from `offset`; an error when a read fails or the file ends first.
  Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const;
  /// Makes the file `length` bytes long without allocating what it adds.
  Result<void> set_length(std::uint64_t length);
  /// The file's length; its space on disk (allocated blocks).
  Result<std::uint64_t> length() const;
  Result<std::uint64_t> allocated_bytes() const;

 private:
  explicit PartFile(int fd) : fd_(fd) {}
  p2p::UniqueFd fd_;
};

}  // namespace corvetail::app::downloads
