#pragma once
// The log export for a problem report: the account's current "corvetail.log", cleaned again
// line by line and without the lines of versions that did not clean (see log_redact.hpp),
// saved in the user's download folder as "corvetail-logs-<peer>-<local time>.txt". The file is
// written only once its whole text is ready, so a failed read leaves nothing behind.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::app {

inline constexpr const char* kLogFileMissing = "No se encontro el archivo de log";
inline constexpr const char* kDownloadsMissing = "No se pudo encontrar la carpeta de Descargas";

/// "corvetail-logs-" + the last 8 characters of the peer id text (all of it under 13
/// characters) + "-" + the local time as %Y%m%d_%H%M%S + ".txt".
std::string exported_log_name(std::string_view peer_text, const std::tm& local_time);

/// Blocking. Writes the export of `account_folder`'s log into `downloads` (created when
/// missing) and gives its path; fails with the sentence for the user.
tl::expected<std::filesystem::path, std::string> export_log_file(const std::filesystem::path& account_folder,
                                                                  std::string_view peer_text,
                                                                  const std::optional<std::filesystem::path>& downloads,
                                                                  const std::tm& local_time);

}  // namespace corvetail::app
