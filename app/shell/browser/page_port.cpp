/*
 * Stores one port as decimal text in a small file; the reader's strict check also serves the
 * writer, which leaves the file untouched when it already holds the same port.
 */
#include "app/shell/browser/page_port.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <string>

#include "core/platform/atomic_file.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kFileMax = 16;

}  // namespace

std::optional<std::uint16_t> kept_page_port(const std::filesystem::path& account_folder) {
  auto bytes = core::read_small_file(account_folder / kPagePortFile, kFileMax);
  if (!bytes) return std::nullopt;
  auto text = as_text(*bytes);
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The number must fill the whole text: "8080" passes, "8080x" stops before the end, and "70000"
  // overflows 16 bits and sets the error. Zero parses but is refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

void keep_page_port(const std::filesystem::path& account_folder, std::uint16_t port) {
  if (kept_page_port(account_folder) == port) return;
  const std::string text = std::to_string(port) + "\n";
  if (auto written = core::write_file_atomically(account_folder / kPagePortFile, as_bytes(text)); !written) {
    spdlog::warn("[VENTANA] no se pudo guardar el puerto de la página: {}", written.error().message);
  }
}

}  // namespace corvetail::app
