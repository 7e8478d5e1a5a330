#pragma once
// What a new start of this program gets, whichever road restarts it (the watchdog's rescue of a
// stuck node, a restart asked for from the interface): the same executable on the same data root
// with the launch's lasting options, and the page's address to take over, so that a page left
// open finds the program again by itself at the address it knows. What a launch hands over once
// (an invitation file, a deep link) is not handed over again, nor is anything the program does
// not know as an option.
//
//   ProgramRestart restart{restart_command(data_root, args), read_interface_address};  // start-up
//   ... at the restart, in place or in a child once this process has ended ...
//   const RestartImage image = restart.image();
//   image.exec();                                                // returns only on failure
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::app {

/// The page's address (port and key) a restart hands the new start, in its environment as
/// "<port>:<key>". The new start reads it once and takes it out (`take_resumed_interface`).
inline constexpr const char* kInterfaceResumeVariable = "CORVETAIL_UI_RESUME";

struct RestartCommand {
  /// Empty when the running executable could not be found: then nothing is started.
  std::filesystem::path executable;
  /// Without the program's name.
  std::vector<std::string> args;
  bool operator==(const RestartCommand&) const = default;
};

/// The running executable with "--data-dir" and `data_root` made absolute, then the options of
/// `launch_args` that last from one start to the next, in their order: "--browser" and
/// "--ui-port" with its value (either form). Every "--data-dir" of the launch, its invitation
/// file, its deep link and any word the program takes for nothing are left out.
RestartCommand restart_command(const std::filesystem::path& data_root, std::span<const std::string> launch_args);

/// `environment` (a null-terminated list of "NAME=value", as `environ`) without an earlier
/// address to take over, and with the one of `interface_address` when it is a browser page's
/// ("http://127.0.0.1:<port>/#key=<64 hex digits>"); a window's (empty) adds none.
std::vector<std::string> restart_environment(const char* const* environment, std::string_view interface_address);

struct ResumedInterface {
  std::uint16_t port = 0;
  std::string key;
  bool operator==(const ResumedInterface&) const = default;
};

/// The address in a value of kInterfaceResumeVariable; nothing for a port that is no number
/// from 1 to 65535 or a key that is not 64 characters.
std::optional<ResumedInterface> resumed_interface_of(std::string_view value);

/// The address this start was handed, read once: the variable is taken out of the environment,
/// so that no later start of a child inherits it.
std::optional<ResumedInterface> take_resumed_interface();

/// A new start's argv and environment, made before it is needed: `exec` then makes no
/// allocation, so that it may run between fork and exec in a process that had other threads.
class RestartImage {
 public:
  RestartImage(const RestartCommand& command, std::vector<std::string> environment);
  RestartImage(const RestartImage&) = delete;
  RestartImage& operator=(const RestartImage&) = delete;

  bool startable() const { return !path_.empty(); }
  /// Replaces this process with the new start; returns only when that failed (or when nothing
  /// is startable).
  void exec() const;

 private:
  std::string path_;
  std::vector<std::string> texts_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

/// A restart as start-up prepares it: the command, and where the page's address is read at the
/// moment of restarting (the interface may have come up, or moved, since start-up).
struct ProgramRestart {
  RestartCommand command;
  std::function<std::string()> interface_address = [] { return std::string(); };

  /// The image of the new start, with this process's environment as it is now.
  RestartImage image() const;
};

}  // namespace corvetail::app
