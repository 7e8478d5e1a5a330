#pragma once
// The log export for a problem report: the account's current "corvetail.log", cleaned again
// line by line and without the lines of versions that did not clean (see log_redact.hpp), the
// data root and the home folder (which carries the account's name) named by marks instead of
// their paths, saved in the user's download folder as "corvetail-logs-<peer>-<local time>.txt".
// The file is written only once its whole text is ready, so a failed read leaves nothing behind.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::app {

inline constexpr const char* kLogFileMissing = "No se encontro el archivo de log";
inline constexpr const char* kDownloadsMissing = "No se pudo encontrar la carpeta de Descargas";

/// What the export writes in place of the data root's path and of the home folder's.
inline constexpr std::string_view kDataRootMark = "<datos>";
inline constexpr std::string_view kHomeMark = "~";

/// The folders an export names by their marks.
struct PrivateFolders {
  std::filesystem::path data_root;
  std::optional<std::filesystem::path> home;
};

/// `text` with the path of each of `folders` replaced by its mark wherever it stands as a whole
/// path: where a path may begin, and followed by a separator, the end or a character no name
/// holds. Each path is looked for as written and as the log's cleaning leaves it (a profile
/// folder's name hidden); the longer first, so a data root in the home folder becomes the data
/// root's mark. Relative paths and the root itself are left alone.
std::string mark_private_folders(std::string_view text, const PrivateFolders& folders);

/// "corvetail-logs-" + the last 8 characters of the peer id text (all of it under 13
/// characters) + "-" + the local time as %Y%m%d_%H%M%S + ".txt".
std::string exported_log_name(std::string_view peer_text, const std::tm& local_time);

/// Blocking. Writes the export of `account_folder`'s log into `downloads` (created when
/// missing) and gives its path; fails with the sentence for the user.
tl::expected<std::filesystem::path, std::string> export_log_file(const std::filesystem::path& account_folder,
                                                                  const PrivateFolders& folders,
                                                                  std::string_view peer_text,
                                                                  const std::optional<std::filesystem::path>& downloads,
                                                                  const std::tm& local_time);

}  // namespace corvetail::app
