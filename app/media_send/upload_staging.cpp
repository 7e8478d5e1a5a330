/*
 * Holds uploads on disk until they are sent, each in a folder of its own named by a fresh UUID, so
 * two files of the same name never collide. `open` creates the file, `write` fills it, and
 * `finish` closes it and grants its path; an upload dropped before `finish` removes its own
 * folder. The open descriptor marks who must clean up: whoever holds it at destruction deletes.
 */
#include "app/media_send/upload_staging.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/util/uuid.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

// The name's last component, as the user's file was called; never a path of its own.
std::string staged_name(std::string_view name) {
  // Both kinds of slash separate, so "C:\pics\a.jpg" gives "a.jpg". A name that is empty, a dot
  // entry or holds a NUL becomes "file".
  const auto slash = name.find_last_of("/\\");
  std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) return "file";
  return last;
}

// Why the system refused the upload, in the words the page shows after "No se pudo guardar la
// subida: "; the system's own text goes to the log.
std::string refusal_reason(int error) {
  spdlog::warn("[UPLOAD] la subida no se pudo guardar: {}", std::generic_category().message(error));
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "el disco de la carpeta de datos está lleno";
    case EROFS:
      return "el disco de la carpeta de datos es de solo lectura";
    case EACCES:
    case EPERM:
      return "no hay permiso para escribir en la carpeta de datos";
    case ENAMETOOLONG:
      return "el nombre del archivo es demasiado largo";
    case ENOENT:
    case ENOTDIR:
      return "la carpeta de subidas dentro de la carpeta de datos no se puede usar";
    case EIO:
      return "el disco de la carpeta de datos falló al escribir";
    default:
      return "el sistema no lo permitió";
  }
}

}  // namespace

fs::path upload_staging_folder(const fs::path& account_folder) { return account_folder / "upload_staging"; }

// The source is left with -1, so its destructor does not delete the folder the new owner is
// writing to.
StagedUpload::StagedUpload(StagedUpload&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

StagedUpload::~StagedUpload() {
  if (fd_ < 0) return;
  ::close(fd_);
  std::error_code ignored;
  fs::remove_all(path_.parent_path(), ignored);
}

bool StagedUpload::write(ByteView bytes) {
  while (!bytes.empty()) {
    // The system may write only part of the bytes or be interrupted by a signal: the rest is tried
    // again, and any other failure ends the write.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void UploadStaging::reset() const {
  std::error_code error;
  // Every earlier upload goes with the folder, so this must not run while one is still in use.
  fs::remove_all(folder_, error);
  fs::create_directories(folder_, error);
  fs::permissions(folder_, fs::perms::owner_all, error);
  if (error) spdlog::warn("[UPLOAD] la carpeta de subidas no se pudo preparar: {}", error.message());
}

tl::expected<StagedUpload, std::string> UploadStaging::open(std::string_view name) const {
  const fs::path own = folder_ / core::uuid_v4();
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(refusal_reason(errno));
  // Unlike the shared folder above, this one must be new: an existing one is an error.
  if (::mkdir(own.c_str(), 0700) != 0) return tl::unexpected(refusal_reason(errno));
  const fs::path path = own / staged_name(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, because `rmdir` may change `errno`.
    const int error = errno;
    ::rmdir(own.c_str());
    return tl::unexpected(refusal_reason(error));
  }
  return StagedUpload(path, fd);
}

tl::expected<fs::path, std::string> UploadStaging::finish(StagedUpload upload) const {
  // Taking the descriptor out disarms the destructor: it will not close it again or delete the
  // finished file. A failed close must therefore remove the folder here.
  const int fd = std::exchange(upload.fd_, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(upload.path_.parent_path(), ignored);
    return tl::unexpected(refusal_reason(error));
  }
  // Granted only after a successful close, which can still report a failed write.
  grants_->grant(upload.path_);
  return upload.path_;
}

void discard_staged_upload(const fs::path& account_folder, const fs::path& path, GrantedPaths& grants) {
  const fs::path folder = upload_staging_folder(account_folder).lexically_normal();
  // Normalised before the comparison, so that ".." parts count: "upload_staging/u/../../db/x"
  // becomes "db/x" and is left alone.
  const fs::path normal = path.lexically_normal();
  // Exactly folder/<upload>/<name>: nothing else of the account is ever removed here.
  if (normal.parent_path().parent_path() != folder) return;
  grants.revoke(path);
  std::error_code ignored;
  fs::remove_all(normal.parent_path(), ignored);
}

}  // namespace corvetail::app
