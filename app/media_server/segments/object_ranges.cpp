/*
 * Opens an object's file once and serves positioned reads from it: open hands the descriptor to an
 * ObjectFile, read checks the bounds, fills a buffer and decrypts it when a key was given, and
 * read_ranges joins several such reads.
 */
#include "app/media_server/segments/object_ranges.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/crypto/media_object.hpp"

namespace corvetail::app {

std::optional<ObjectFile> ObjectFile::open(const std::filesystem::path& path, std::optional<std::string> key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ObjectFile(fd, std::move(key));
}

// The source's descriptor becomes -1 so that only one destructor closes it.
ObjectFile::ObjectFile(ObjectFile&& other) noexcept : fd_(other.fd_), key_(std::move(other.key_)) { other.fd_ = -1; }

ObjectFile::~ObjectFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> ObjectFile::stored_size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<Bytes> ObjectFile::read(std::uint64_t offset, std::uint64_t length) const {
  // Ranges come from tables other nodes wrote: nothing is allocated for bytes the file lacks.
  const auto stored = stored_size();
  // Subtracting after the offset check avoids overflow in offset + length: with 100 stored bytes,
  // offset 90 and length 20 fail because 20 > 10.
  if (!stored || offset > *stored || length > *stored - offset) return std::nullopt;
  Bytes out(length);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before the range did, for instance because it was cut after the
    // size check.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(got);
  }
  if (key_ && !core::decrypt_media_range(out, *key_, offset)) return std::nullopt;
  return out;
}

std::optional<Bytes> ObjectFile::read_ranges(const std::vector<PlainRange>& ranges) const {
  Bytes out;
  for (const auto& [start, end] : ranges) {
    if (end <= start) continue;
    auto part = read(start, end - start);
    if (!part) return std::nullopt;
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

}  // namespace corvetail::app
