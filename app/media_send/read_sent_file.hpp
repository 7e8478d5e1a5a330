#pragma once
// Reading the picked file: whole, for callers that need it so, or by ranges, as the send reads
// it so that a video of gigabytes never sits in memory. Blocking.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "core/media/range_read.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The picked file open for reads by range. Its length is the one it had when opened: a read
/// past what is there now fails ("Error leyendo archivo: el archivo se acortó mientras se
/// leía"). Copies share the one open file, which closes with the last of them.
class SentFile {
 public:
  /// "Error leyendo archivo: {}" with the system's text when it cannot be opened (a folder
  /// among them), "El archivo supera el máximo de 4 GiB" when it is larger.
  static tl::expected<SentFile, std::string> open(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }
  /// Fills all of `out` from `offset`; the failure is a sentence as `open`'s.
  Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) const;
  /// `read` as a range reader.
  core::RangeRead reader() const;

 private:
  friend tl::expected<Bytes, std::string> read_sent_file(const std::filesystem::path& path);
  struct Descriptor;
  SentFile(std::shared_ptr<const Descriptor> fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::shared_ptr<const Descriptor> fd_;
  std::uint64_t size_ = 0;
};

/// The file's bytes, as `SentFile::open` refuses or opens it; a file that shrinks while it is
/// read ends early, one that grows keeps the length it had.
tl::expected<Bytes, std::string> read_sent_file(const std::filesystem::path& path);

}  // namespace corvetail::app
