#include "app/program/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>

namespace corvetail::app {
namespace {

constexpr const char* kFolderName = "corvetail";

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

tl::expected<std::filesystem::path, std::string> typed_data_folder(std::string_view typed) {
  if (!typed.starts_with('~')) return std::filesystem::path(typed);
  const auto name_end = typed.find('/');
  const std::string_view prefix = typed.substr(0, name_end);
  if (prefix != "~") {
    return tl::unexpected(fmt::format(
        "la carpeta de datos «{}» empieza por «{}»: escribe su ruta entera (solo «~/» se toma por tu carpeta personal)",
        typed, prefix));
  }
  auto home = home_folder();
  if (!home) {
    return tl::unexpected(fmt::format("la carpeta de datos «{}» empieza por «~», pero no se sabe cuál es tu carpeta "
                                      "personal (no hay HOME ni usuario con una): escribe su ruta entera",
                                      typed));
  }
  // Joined as text, as the shell joins them: "~//x" stays under the home folder, where `/`
  // would take "/x" for a root of its own.
  return std::filesystem::path(home->native() + std::string(typed.substr(1)));
}

std::filesystem::path default_data_root() {
  // Relative values of XDG_DATA_HOME are invalid by the XDG rules and are ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && std::filesystem::path(data).is_absolute()) {
    return std::filesystem::path(data) / kFolderName;
  }
  if (auto home = home_folder()) return *home / ".local" / "share" / kFolderName;
  return std::filesystem::current_path() / kFolderName;
}

Result<std::filesystem::path> prepare_data_root(const std::optional<std::filesystem::path>& chosen) {
  // Made absolute here, once, against the folder the launch started in: every path made from the
  // root (the uploads the page may send, the folder a file manager opens, a restart's root) is
  // then absolute, whatever the person typed. Symbolic links stay as typed.
  std::error_code error;
  const std::filesystem::path root =
      std::filesystem::absolute(chosen.value_or(default_data_root()), error);
  if (error) return fail("Failed to create data dir");
  std::filesystem::create_directories(root, error);
  if (error || !std::filesystem::is_directory(root, error)) return fail("Failed to create data dir");
  return root;
}

}  // namespace corvetail::app
