#include "app/program/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace corvetail::app {
namespace {

constexpr std::string_view kDataDirFlag = "--data-dir";
constexpr std::string_view kDataDirPrefix = "--data-dir=";
constexpr const char* kFolderName = "corvetail";

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir_argument(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == kDataDirFlag) {
      if (i + 1 < args.size()) return std::filesystem::path(args[i + 1]);
      return std::nullopt;
    }
    if (arg.starts_with(kDataDirPrefix)) return std::filesystem::path(arg.substr(kDataDirPrefix.size()));
  }
  return std::nullopt;
}

std::filesystem::path default_data_root() {
  // Relative values of XDG_DATA_HOME are invalid by the XDG rules and are ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && std::filesystem::path(data).is_absolute()) {
    return std::filesystem::path(data) / kFolderName;
  }
  if (auto home = home_folder()) return *home / ".local" / "share" / kFolderName;
  return std::filesystem::current_path() / kFolderName;
}

Result<std::filesystem::path> prepare_data_root(std::span<const std::string> args) {
  // Made absolute here, once, against the folder the launch started in: every path made from the
  // root (the uploads the page may send, the folder a file manager opens, a restart's root) is
  // then absolute, whatever the person typed. Symbolic links stay as typed.
  std::error_code error;
  const std::filesystem::path root =
      std::filesystem::absolute(data_dir_argument(args).value_or(default_data_root()), error);
  if (error) return fail("Failed to create data dir");
  std::filesystem::create_directories(root, error);
  if (error || !std::filesystem::is_directory(root, error)) return fail("Failed to create data dir");
  return root;
}

}  // namespace corvetail::app
