#include "app/media_send/read_sent_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/media_send/media_send_request.hpp"

namespace corvetail::app {
namespace {

tl::unexpected<std::string> read_error(int error) {
  return tl::unexpected("Error leyendo archivo: " + std::generic_category().message(error));
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

tl::expected<Bytes, std::string> read_sent_file(const std::filesystem::path& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return read_error(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return read_error(errno);
  if (S_ISDIR(info.st_mode)) return read_error(EISDIR);
  if (static_cast<std::uint64_t>(info.st_size) > kSendSizeLimit) {
    return tl::unexpected(std::string("El archivo supera el máximo de 4 GiB"));
  }
  Bytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  // A file that grows while it is read keeps the length it had; one that shrinks ends early.
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_error(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace corvetail::app
