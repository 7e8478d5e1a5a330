/*
 * Prepares the program to replace itself through execve, keeping its data folder and interface.
 * The launch words are reduced to those that still matter, and the browser page's port and key
 * travel in one environment variable, which the new process reads and removes. RestartImage turns
 * both into the pointer arrays execve needs. resume_value_of and resumed_interface_of are the two
 * ends of that variable's "<port>:<key>" form and must change together.
 */
#include "app/program/restart_command.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace corvetail::app {
namespace {

constexpr std::string_view kDataDirFlag = "--data-dir";
constexpr std::string_view kBrowserFlag = "--browser";
constexpr std::string_view kPortFlag = "--ui-port";
constexpr std::string_view kPageAddressStart = "http://127.0.0.1:";
constexpr std::string_view kPageKeyMark = "/#key=";
constexpr std::size_t kKeyLength = 64;

bool is_flag_with_value(std::string_view arg, std::string_view flag) {
  return arg.starts_with(flag) && arg.substr(flag.size()).starts_with('=');
}

std::optional<std::uint16_t> port_of(std::string_view digits) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Port 0 is refused, as no page can be reached on it. "70000" overflows the 16 bits and "80x"
  // leaves a rest; both give nothing.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

// "<port>:<key>" of a browser page's address; nothing for any other.
std::optional<std::string> resume_value_of(std::string_view address) {
  if (!address.starts_with(kPageAddressStart)) return std::nullopt;
  address.remove_prefix(kPageAddressStart.size());
  const auto mark = address.find(kPageKeyMark);
  if (mark == std::string_view::npos) return std::nullopt;
  const auto port = address.substr(0, mark);
  const auto key = address.substr(mark + kPageKeyMark.size());
  // Port 8080 with a key of 64 characters gives "8080:" and the key; a key of 63 gives nothing.
  if (!port_of(port) || key.size() != kKeyLength) return std::nullopt;
  return std::string(port) + ":" + std::string(key);
}

}  // namespace

RestartCommand restart_command(const std::filesystem::path& data_root, std::span<const std::string> launch_args) {
  RestartCommand command;
  std::error_code error;
  command.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) command.executable.clear();
  // Success clears `error`, so a failed link read above does not count here. If this call fails,
  // the root is passed on as given.
  const auto root = std::filesystem::absolute(data_root, error);
  command.args = {std::string(kDataDirFlag), error ? data_root.string() : root.string()};
  for (std::size_t i = 0; i < launch_args.size(); ++i) {
    const std::string_view arg = launch_args[i];
    if (arg == kDataDirFlag) {
      ++i;  // its path: the root above stands for it
    } else if (arg == kBrowserFlag || is_flag_with_value(arg, kPortFlag)) {
      // Words that match no branch are dropped: "--data-dir=x", since the root is already in
      // front, and an invitation or link, so that the restart does not bring it again.
      command.args.emplace_back(arg);
    } else if (arg == kPortFlag && i + 1 < launch_args.size()) {
      command.args.emplace_back(arg);
      command.args.push_back(launch_args[++i]);
    }
  }
  return command;
}

std::vector<std::string> restart_environment(const char* const* environment, std::string_view interface_address) {
  // With the "=" included, a variable whose longer name merely begins the same is kept.
  const std::string earlier = std::string(kInterfaceResumeVariable) + "=";
  std::vector<std::string> entries;
  for (auto entry = environment; entry && *entry; ++entry) {
    if (!std::string_view(*entry).starts_with(earlier)) entries.emplace_back(*entry);
  }
  if (auto value = resume_value_of(interface_address)) entries.push_back(earlier + *value);
  return entries;
}

std::optional<ResumedInterface> resumed_interface_of(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = port_of(value.substr(0, colon));
  auto key = value.substr(colon + 1);
  if (!port || key.size() != kKeyLength) return std::nullopt;
  return ResumedInterface{*port, std::string(key)};
}

std::optional<ResumedInterface> take_resumed_interface() {
  const char* value = std::getenv(kInterfaceResumeVariable);
  if (!value) return std::nullopt;
  // Parsed before unsetenv because `value` points into the environment; the result holds its own
  // copy of the key. The variable is removed even when it does not parse.
  auto resumed = resumed_interface_of(value);
  ::unsetenv(kInterfaceResumeVariable);
  return resumed;
}

RestartImage::RestartImage(const RestartCommand& command, std::vector<std::string> environment)
    : path_(command.executable.string()), environment_(std::move(environment)) {
  texts_.push_back(path_);
  texts_.insert(texts_.end(), command.args.begin(), command.args.end());
  // argv_ points into texts_, which must be complete by now: a later insertion could move the
  // strings and leave the pointers dangling. The same holds for envp_ and environment_. execve
  // needs the null at the end of both arrays.
  for (auto& text : texts_) argv_.push_back(text.data());
  argv_.push_back(nullptr);
  for (auto& entry : environment_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

// Returns only when nothing was replaced: the image is not startable or execve failed. On success
// the new program runs in this process and no destructor here is run.
void RestartImage::exec() const {
  if (!startable()) return;
  ::execve(path_.c_str(), argv_.data(), envp_.data());
}

RestartImage ProgramRestart::image() const {
  return RestartImage(command, restart_environment(environ, interface_address ? interface_address() : std::string()));
}

}  // namespace corvetail::app
