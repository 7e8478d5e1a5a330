/*
 * Prepares a complete, flushed copy of a file before giving it its final name, and reads files
 * back under a size cap. An atomic write fills a temporary file, syncs it, renames it over the
 * target and then syncs the folder. Were the rename to come before the file's own sync, a crash
 * could leave the target name on incomplete data.
 */
#include "core/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "p2p/util/unique_fd.hpp"

namespace corvetail::core {
namespace {

// Reads errno when called, so it has to run before any cleanup call that may overwrite errno.
std::string system_error_text(std::string_view action, const std::filesystem::path& path) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(errno);
}

// One write may take only part of the data, so each round continues at the count so far: if 4 of
// 10 bytes went out, the next asks for 6 at offset 4. Empty content succeeds without a write.
bool write_all(int fd, ByteView content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a finished rename survive a power cut; failure here loses nothing already visible.
void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which here means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> write_private_file(const std::filesystem::path& path, ByteView content) {
  p2p::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(system_error_text("cannot create", path));
  // A leftover file keeps its old mode through O_TRUNC; ours is private.
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close()) {
    // The message is built before unlink, which could change errno.
    const std::string error = system_error_text("cannot write", path);
    ::unlink(path.c_str());
    return fail(error);
  }
  return {};
}

Result<PrivateFileAppender> PrivateFileAppender::create(const std::filesystem::path& path) {
  p2p::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0) return fail(system_error_text("cannot create", path));
  return PrivateFileAppender(std::move(fd), path);
}

// Pieces land in call order at the descriptor's current offset; a failed call may leave part of
// its piece in the file.
Result<void> PrivateFileAppender::append(ByteView piece) {
  if (!write_all(fd_.get(), piece)) return fail(system_error_text("cannot write", path_));
  return {};
}

Result<void> PrivateFileAppender::finish() {
  if (::fsync(fd_.get()) != 0 || !fd_.close()) return fail(system_error_text("cannot write", path_));
  return {};
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error_text("cannot replace", to));
  sync_folder(to.parent_path());
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& target, ByteView content,
                                   const std::filesystem::path& temp) {
  if (auto written = write_private_file(temp, content); !written) return written;
  return replace_file(temp, target);
}

Result<void> write_file_atomically(const std::filesystem::path& target, ByteView content) {
  std::filesystem::path temp = target;
  // The suffix joins the file name, so "a/state" goes through "a/state.tmp" in the same folder.
  temp += ".tmp";
  return write_file_atomically(target, content, temp);
}

Result<Bytes> read_small_file(const std::filesystem::path& path, std::size_t max_size) {
  p2p::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_error_text("cannot open", path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(system_error_text("cannot read", path));
  if (!S_ISREG(info.st_mode)) return fail("cannot read " + path.string() + ": not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_size) {
    return fail("cannot read " + path.string() + ": larger than " + std::to_string(max_size) + " bytes");
  }
  // Read one byte past the expected end, and on to one byte past the cap, so a file that
  // grew after fstat is still read whole or refused.
  Bytes content(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) {
      // With a cap of 100 and a reported size of 60 the buffer starts at 61 bytes. If the file
      // grew, it is enlarged to min(122, 101) = 101, and filling that proves the file exceeds the
      // cap.
      if (content.size() > max_size) break;
      content.resize(std::min(content.size() * 2, max_size + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text("cannot read", path));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_size) {
    return fail("cannot read " + path.string() + ": larger than " + std::to_string(max_size) + " bytes");
  }
  content.resize(filled);
  return content;
}

// Follows symbolic links, and says nothing about whether the content may be opened.
bool file_metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace corvetail::core
