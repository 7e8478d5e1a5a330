/*
 * Opens a file once, checks its kind and size on that open descriptor, and then reads it by offset
 * or whole. Both ways of reading loop over short reads and retry interrupted ones. They differ at
 * an early end of file: the range read fails, the whole read returns what it got.
 */
#include "app/media_send/read_sent_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/media_send/media_send_request.hpp"

namespace corvetail::app {
namespace {

std::string read_error_text(int error) { return "Error leyendo archivo: " + std::generic_category().message(error); }

}  // namespace

struct SentFile::Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    // A failed open still builds a Descriptor, holding -1, which must not be closed.
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

tl::expected<SentFile, std::string> SentFile::open(const std::filesystem::path& path) {
  auto fd = std::make_shared<const Descriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd->fd < 0) return tl::unexpected(read_error_text(errno));
  struct stat info {};
  if (::fstat(fd->fd, &info) != 0) return tl::unexpected(read_error_text(errno));
  // Opening a folder read-only succeeds, so without this check the error would only come at the
  // first read.
  if (S_ISDIR(info.st_mode)) return tl::unexpected(read_error_text(EISDIR));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Exactly 4 GiB still passes.
  if (size > kSendSizeLimit) return tl::unexpected(std::string(kSendTooLarge));
  return SentFile(std::move(fd), size);
}

Result<void> SentFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // pread leaves the shared file position alone, so copies of a SentFile can read different
    // ranges without disturbing each other.
    const ssize_t got = ::pread(fd_->fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(read_error_text(errno));
    if (got == 0) return fail("Error leyendo archivo: el archivo se acortó mientras se leía");
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

core::RangeRead SentFile::reader() const {
  // The captured copy keeps the descriptor open for as long as the reader lives.
  return [file = *this](std::uint64_t offset, std::span<std::uint8_t> out) { return file.read(offset, out); };
}

tl::expected<Bytes, std::string> read_sent_file(const std::filesystem::path& path) {
  auto file = SentFile::open(path);
  if (!file) return tl::unexpected(file.error());
  Bytes bytes(static_cast<std::size_t>(file->size()));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file->fd_->fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected(read_error_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // If 100 bytes were expected and the file ended after 60, the buffer is cut to 60 instead of
  // keeping 40 zeros.
  bytes.resize(filled);
  return bytes;
}

}  // namespace corvetail::app
