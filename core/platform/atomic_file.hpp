#pragma once
// Whole-file reads and writes of small files that must never be seen half written.
#include <cstddef>
#include <filesystem>

#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::core {

/// Creates or truncates `path` with mode 0600, writes `content` and flushes it to disk.
Result<void> write_private_file(const std::filesystem::path& path, ByteView content);

/// The same file written in pieces: created like `write_private_file`'s, flushed to disk by
/// `finish`. The caller removes a file it does not finish.
class PrivateFileAppender {
 public:
  static Result<PrivateFileAppender> create(const std::filesystem::path& path);
  Result<void> append(ByteView piece);
  Result<void> finish();

 private:
  PrivateFileAppender(p2p::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  p2p::UniqueFd fd_;
  std::filesystem::path path_;
};

/// Renames `from` over `to` (same folder) and makes the rename durable.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Writes `content` to `temp` (created with mode 0600), flushes it to disk and renames it
/// over `target`: a reader sees the old file or the new one, never a torn one. `temp` must
/// be in the same folder as `target`.
Result<void> write_file_atomically(const std::filesystem::path& target, ByteView content,
                                   const std::filesystem::path& temp);

/// As above, through `target` with ".tmp" appended.
Result<void> write_file_atomically(const std::filesystem::path& target, ByteView content);

/// The whole content of a regular file; fails when it cannot be read or is larger than
/// `max_size` bytes (so a corrupt file cannot exhaust memory).
Result<Bytes> read_small_file(const std::filesystem::path& path, std::size_t max_size);

/// True when the file's metadata can be read (it exists and is reachable).
bool file_metadata_readable(const std::filesystem::path& path);

}  // namespace corvetail::core
