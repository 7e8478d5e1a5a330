#include "app/desktop/system_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "app/runtime/runtime.hpp"

extern char** environ;

namespace corvetail::app {

bool is_web_address(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon + 3 == url.size()) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool controls = std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
  return (scheme == "http" || scheme == "https") && !controls;
}

namespace {

// "xdg-open <target>", without a shell; false when it cannot start.
bool start_xdg_open(std::string target) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Without a desktop session xdg-open may run the browser itself and last as long as it; it is
  // reaped off the caller's thread so no zombie stays behind and nobody waits.
  spawn_blocking([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  });
  return true;
}

}  // namespace

bool open_with_system(std::string_view url) { return is_web_address(url) && start_xdg_open(std::string(url)); }

bool open_folder_with_system(const std::filesystem::path& folder) {
  std::error_code error;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return false;
  return start_xdg_open(folder.string());
}

}  // namespace corvetail::app
