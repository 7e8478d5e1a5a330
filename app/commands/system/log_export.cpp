#include "app/commands/system/log_export.hpp"

#include <fstream>
#include <iterator>

#include "app/startup/logging.hpp"
#include "core/util/log_redact.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

std::string exported_log_name(std::string_view peer_text, const std::tm& local_time) {
  const auto peer = peer_text.size() < 13 ? peer_text : peer_text.substr(peer_text.size() - 8);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
  return "corvetail-logs-" + std::string(peer) + "-" + stamp + ".txt";
}

tl::expected<std::filesystem::path, std::string> export_log_file(const std::filesystem::path& account_folder,
                                                                  std::string_view peer_text,
                                                                  const std::optional<std::filesystem::path>& downloads,
                                                                  const std::tm& local_time) {
  const auto log_file = account_folder / kLogFileName;
  std::error_code error;
  if (!std::filesystem::exists(log_file, error)) return tl::unexpected(std::string(kLogFileMissing));
  if (!downloads) return tl::unexpected(std::string(kDownloadsMissing));
  std::filesystem::create_directories(*downloads, error);
  if (error) return tl::unexpected(error.message());

  std::ifstream in(log_file, std::ios::binary);
  if (!in) return tl::unexpected(std::string("No se pudo leer el archivo de log"));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = core::prepare_log_export(utf8_lossy(as_bytes(bytes)));

  const auto target = *downloads / exported_log_name(peer_text, local_time);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return tl::unexpected("No se pudo escribir " + target.string());
  return target;
}

}  // namespace corvetail::app
