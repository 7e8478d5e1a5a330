/*
 * Writes a small HTML page that redirects at once to a given address, inside a folder closed to
 * other users. write asks page_file_folder for the folder, fills the template and stores it
 * atomically; url and remove then work from the stored path. A folder counts as this user's by its
 * effective user id, and failures come back as text with the reason.
 */
#include "app/shell/browser/page_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/atomic_file.hpp"

namespace corvetail::app {
namespace {

// Whether `folder` is a real folder of this user that nobody else may enter.
bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // The mask 077 covers every group and other bit: 0700 leaves 0 and passes, 0750 leaves 050 and
  // does not.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

// `folder`, made 0700 when missing, or closed to others when it is this user's own real folder.
tl::expected<std::filesystem::path, std::string> own_folder(const std::filesystem::path& folder) {
  // EEXIST is not yet a failure: whatever already has that name is judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return tl::unexpected(fmt::format("no se pudo crear {}: {}", folder.string(), std::strerror(errno)));
  }
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link here is refused even when it points to a
  // folder of this user. This has to come before chmod, which follows links.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return tl::unexpected(fmt::format("{} no es una carpeta de este usuario", folder.string()));
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return tl::unexpected(fmt::format("no se pudo cerrar {} a los demás: {}", folder.string(), std::strerror(errno)));
  }
  return folder;
}

std::string percent_encoded_path(const std::string& path) {
  std::string encoded;
  // Goes byte by byte, unsigned so that bytes above 127 format as two hex digits: a space becomes
  // %20 and a UTF-8 "é" becomes %C3%A9. The slash stays, as it separates the path's parts.
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    encoded += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return encoded;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> page_file_folder(const std::filesystem::path& data_root) {
  // A relative value is ignored. If the subfolder cannot be made or closed, that error is
  // discarded and the data folder is tried instead.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && private_folder(runtime)) {
    if (auto folder = own_folder(std::filesystem::path(runtime) / "corvetail")) return folder;
  }
  // mkdir makes a single level, so data_root itself must exist already.
  return own_folder(data_root / "run");
}

tl::expected<PageFile, std::string> PageFile::write(const std::filesystem::path& data_root, std::uint16_t port,
                                                    std::string_view address) {
  auto folder = page_file_folder(data_root);
  if (!folder) return tl::unexpected(folder.error());
  const auto path = *folder / fmt::format("page-{}.html", port);
  // The address appears twice, for the immediate refresh and for a link to click if the refresh
  // does not happen. It is inserted as it stands, so it must need no HTML escaping.
  const auto page = fmt::format(
      "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n<title>Corvetail</title>\n</head>\n"
      "<body><p><a href=\"{0}\">Abrir Corvetail</a></p></body>\n</html>\n",
      address);
  if (auto written = core::write_file_atomically(path, as_bytes(page)); !written) {
    return tl::unexpected(fmt::format("no se pudo escribir {}: {}", path.string(), written.error().message));
  }
  return PageFile(path);
}

std::string PageFile::url() const { return "file://" + percent_encoded_path(path_.string()); }

void PageFile::remove() const {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace corvetail::app
