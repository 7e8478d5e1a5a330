/*
 * Finds the user's downloads and documents folders: the environment variable wins, then the entry
 * in user-dirs.dirs, then a fixed folder name under HOME. The path is returned without checking
 * that the folder exists.
 */
#include "app/commands/groups/downloads_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace corvetail::app {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty counts as unset, so an empty XDG_CONFIG_HOME still leads to ~/.config.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

/// The value of `name` in user-dirs.dirs: `NAME="$HOME/…"` or `NAME="/…"`; other forms none.
std::optional<std::filesystem::path> user_dirs_entry(std::string_view name, const std::string& home) {
  const auto config = environment("XDG_CONFIG_HOME");
  std::ifstream in(std::filesystem::path(config ? *config : home + "/.config") / "user-dirs.dirs");
  const std::string prefix = std::string(name) + "=\"";
  for (std::string line; std::getline(in, line);) {
    // The size test keeps a line that ends right after its opening quote from using that quote as
    // the closing one.
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // With home /home/ana, "$HOME/Descargas" loses its first five characters and becomes
    // /home/ana/Descargas.
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_folder(const char* variable, std::string_view fallback) {
  if (auto chosen = environment(variable)) return std::filesystem::path(*chosen);
  const auto home = environment("HOME");
  // Without HOME neither the file nor the fallback can be located, so there is no answer.
  if (!home) return std::nullopt;
  if (auto listed = user_dirs_entry(variable, *home)) return listed;
  return std::filesystem::path(*home) / fallback;
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() { return user_folder("XDG_DOWNLOAD_DIR", "Downloads"); }

std::optional<std::filesystem::path> documents_folder() { return user_folder("XDG_DOCUMENTS_DIR", "Documents"); }

}  // namespace corvetail::app
