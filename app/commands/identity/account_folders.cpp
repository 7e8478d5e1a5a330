#include "app/commands/identity/account_folders.hpp"

#include <array>

#include "core/identity/identity.hpp"
#include "core/platform/atomic_file.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kFolderNameChars = 12;
constexpr std::size_t kMarkerMaxBytes = 4096;
constexpr std::array kNodeLists{"nerve_nodes.txt", "bootstrap_nodes.txt", "bootstrap_known_alive.txt"};

std::string tail_of(std::string_view text) {
  return std::string(text.size() > kFolderNameChars ? text.substr(text.size() - kFolderNameChars) : text);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::optional<p2p::PeerId> marker_identity(const std::filesystem::path& folder) {
  auto marker = core::read_small_file(folder / kAccountMarkerFile, kMarkerMaxBytes);
  if (!marker) return std::nullopt;
  std::string text(marker->begin(), marker->end());
  auto peer = p2p::PeerId::from_str(trim_white_space(text));
  if (!peer) return std::nullopt;
  return *peer;
}

}  // namespace

std::optional<p2p::PeerId> folder_identity(const std::filesystem::path& folder,
                                           const core::DataProtection& protection) {
  if (auto phrase = core::read_identity_phrase(folder, protection); phrase && *phrase) {
    auto peer = core::peer_id_from_mnemonic(**phrase);
    if (!peer) return std::nullopt;
    return *peer;
  }
  if (auto key = core::read_identity_key(folder, protection); key && *key) {
    return p2p::PeerId::from_public_key((*key)->public_key());
  }
  if (is_file(folder / core::kIdentityPhraseFile) || is_file(folder / core::kIdentityKeyFile)) return std::nullopt;
  return marker_identity(folder);
}

std::optional<std::filesystem::path> find_identity_folder(const std::filesystem::path& data_root,
                                                          const p2p::PeerId& peer,
                                                          const core::DataProtection& protection) {
  if (folder_identity(data_root, protection) == peer) return data_root;
  std::error_code error;
  std::filesystem::directory_iterator entries(data_root / kAccountsFolder, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    std::error_code kind_error;
    if (!entry.is_directory(kind_error)) continue;
    if (folder_identity(entry.path(), protection) == peer) return entry.path();
  }
  return std::nullopt;
}

std::filesystem::path new_account_folder(const std::filesystem::path& data_root, std::string_view peer_text) {
  const auto accounts = data_root / kAccountsFolder;
  const std::string name = tail_of(peer_text);
  auto candidate = accounts / name;
  for (int number = 2; path_exists(candidate); ++number) candidate = accounts / (name + "-" + std::to_string(number));
  return candidate;
}

Result<void> back_up_replaced_identity(const std::filesystem::path& folder, std::string_view replaced_peer_text) {
  const std::string prefix = "identity.prev-" + tail_of(replaced_peer_text);
  const std::array copies{std::pair{core::kIdentityPhraseFile, prefix + ".mnemonic"},
                          std::pair{core::kIdentityKeyFile, prefix + ".key"}};
  for (const auto& [source, target] : copies) {
    if (!is_file(folder / source) || path_exists(folder / target)) continue;
    std::error_code error;
    std::filesystem::copy_file(folder / source, folder / target, error);
    if (error) return fail(error.message());
  }
  return {};
}

void copy_node_lists(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const char* name : kNodeLists) {
    if (!is_file(from / name) || path_exists(to / name)) continue;
    std::error_code ignored;
    std::filesystem::copy_file(from / name, to / name, ignored);
  }
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

Result<void> set_active_account(const std::filesystem::path& data_root, const std::filesystem::path& folder) {
  const auto relative = folder.lexically_normal().lexically_relative(data_root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") {
    return fail("la carpeta de la cuenta no está dentro de la base");
  }
  std::string text = relative == "." ? std::string() : relative.generic_string();
  return core::write_file_atomically(data_root / kActiveAccountFile, as_bytes(text));
}

}  // namespace corvetail::app
