/*
 * Wraps the POSIX calls on one owned descriptor and turns their failures into Results. Reads and
 * writes name their offset (pread, pwrite), so they neither use nor move the file position that
 * duplicated descriptors share.
 */
#include "app/downloads/part_writer/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvetail::app::downloads {
namespace {

// Call it straight after the failed call, before another one can overwrite errno.
std::string system_reason() { return std::strerror(errno); }

}  // namespace

Result<PartFile> PartFile::open(const std::filesystem::path& path) {
  // There is no O_TRUNC, so the bytes of an earlier, interrupted download survive the opening.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_reason());
  return PartFile(fd);
}

Result<PartFile> PartFile::duplicate() const {
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(system_reason());
  return PartFile(fd);
}

Result<void> PartFile::write_at(std::uint64_t offset, ByteView bytes) {
  if (!fd_) return fail("sin handle de escritura");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may take less than it was given: if 60 of 100 bytes at offset 500 land, the next turn
    // writes 40 at 560.
    const auto written =
        ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      // A signal came before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return fail(system_reason());
    }
    // Without this, a write of zero bytes would leave done unchanged and the loop would never end.
    if (written == 0) return fail("escritura sin avance");
    done += static_cast<std::size_t>(written);
  }
  return {};
}

Result<void> PartFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const auto got = ::pread(fd_.get(), into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_reason());
    }
    if (got == 0) return fail("el .part termina antes de lo esperado");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<void> PartFile::set_length(std::uint64_t length) {
  // ftruncate also shortens: a file longer than length loses what lies past it.
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return fail(system_reason());
  return {};
}

Result<std::uint64_t> PartFile::length() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return fail(system_reason());
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::uint64_t> PartFile::allocated_bytes() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return fail(system_reason());
  // On Linux st_blocks counts units of 512 bytes whatever the file system's block size, so 8
  // blocks are 4,096 bytes, even in a file whose length is far greater because of holes.
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

}  // namespace corvetail::app::downloads
