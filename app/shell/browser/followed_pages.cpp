/*
 * Holds a list of port and credential pairs in memory, backed by one sealed JSON file. open
 * unseals and parses the file, credential answers from memory alone, and keep changes the list and
 * then rewrites the whole file. Text that does not unseal or parse counts as no records, so
 * opening has no failure to report. Nothing here locks, so calls that could overlap on one object
 * need the caller's own lock.
 */
#include "app/shell/browser/followed_pages.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/platform/atomic_file.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kSealedMax = 16 * 1024;
// What an earlier version kept for the same purpose: secrets nothing reads any more.
constexpr const char* kOldHandoverFile = "page_handover";

std::vector<std::pair<std::uint16_t, SecretBytes>> records_of(std::string_view text) {
  std::vector<std::pair<std::uint16_t, SecretBytes>> records;
  // With exceptions turned off, malformed text parses to a discarded value, which is not an
  // object, so the list comes back empty. Further down, a bad entry is skipped alone and the
  // others keep their order.
  const auto kept = nlohmann::json::parse(text, nullptr, false);
  if (!kept.is_object() || !kept.contains("ports") || !kept["ports"].is_array()) return records;
  for (const auto& entry : kept["ports"]) {
    if (!entry.is_object() || !entry.contains("port") || !entry["port"].is_number_unsigned()) continue;
    if (!entry.contains("credential") || !entry["credential"].is_string()) continue;
    const auto port = entry["port"].get<std::uint64_t>();
    const auto credential = secret_from_hex(entry["credential"].get<std::string>());
    // The range is checked on the 64-bit value, before narrowing: 65537 cast straight to 16 bits
    // would pass as port 1.
    if (port == 0 || port > 65535 || !credential) continue;
    records.emplace_back(static_cast<std::uint16_t>(port), *credential);
  }
  return records;
}

}  // namespace

FollowedPages::FollowedPages(std::filesystem::path path, std::shared_ptr<const core::DataProtection> protection,
                             std::vector<std::pair<std::uint16_t, SecretBytes>> records)
    : path_(std::move(path)), protection_(std::move(protection)), records_(std::move(records)) {}

FollowedPages FollowedPages::open(const std::filesystem::path& data_root,
                                  std::shared_ptr<const core::DataProtection> protection) {
  std::error_code ignored;
  std::filesystem::remove(data_root / kOldHandoverFile, ignored);
  const auto path = data_root / kFollowedPagesFile;
  std::vector<std::pair<std::uint16_t, SecretBytes>> records;
  if (auto sealed = core::read_small_file(path, kSealedMax)) {
    if (auto opened = protection->unprotect(*sealed)) {
      records = records_of(as_text(*opened));
      // The records have their own copies by now, so the unsealed text is wiped.
      sodium_memzero(opened->data(), opened->size());
    } else {
      spdlog::warn("[VENTANA] las credenciales de las páginas guardadas no se abren: se empieza de nuevo");
    }
  }
  return FollowedPages(path, std::move(protection), std::move(records));
}

std::optional<SecretBytes> FollowedPages::credential(std::uint16_t port) const {
  const auto found = std::find_if(records_.begin(), records_.end(), [port](const auto& r) { return r.first == port; });
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

// Memory changes before the file does: after a false return, credential already gives the new
// answer while the file may still hold the old one.
bool FollowedPages::keep(std::uint16_t port, const std::optional<SecretBytes>& credential) {
  // Erasing first leaves one record per port and lets a renewed one move to the front: with ports
  // 1, 2, 3, keeping 3 gives 3, 1, 2. Without a credential the port just disappears.
  std::erase_if(records_, [port](const auto& r) { return r.first == port; });
  if (credential) records_.insert(records_.begin(), {port, *credential});
  // The oldest fall off the end: a ninth port pushes out the one renewed longest ago.
  if (records_.size() > kFollowedPortsKept) records_.resize(kFollowedPortsKept);
  nlohmann::json ports = nlohmann::json::array();
  for (const auto& [kept_port, kept] : records_) ports.push_back({{"port", kept_port}, {"credential", hex_of(kept)}});
  auto text = nlohmann::json{{"ports", std::move(ports)}}.dump();
  auto sealed = protection_->protect(as_bytes(text));
  // The text carries the credentials in hex, so it is wiped before the result is looked at, on the
  // failure path too.
  sodium_memzero(text.data(), text.size());
  if (!sealed) {
    spdlog::warn("[VENTANA] no se pudo sellar la credencial de la página: {}", sealed.error().message);
    return false;
  }
  if (auto written = core::write_file_atomically(path_, *sealed); !written) {
    spdlog::warn("[VENTANA] no se pudo guardar la credencial de la página: {}", written.error().message);
    return false;
  }
  return true;
}

}  // namespace corvetail::app
