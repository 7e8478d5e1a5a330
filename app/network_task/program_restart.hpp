#pragma once
// Starting the program afresh when it can no longer rescue itself: the same executable, with
// the arguments it was started with and its data root spelled out, so the new instance opens
// the same account whatever the folder it would find by itself.
//
//   auto command = restart_command(data_root, args);   // at start-up, while the path is right
//   ... much later, on a thread that found the node stuck ...
//   restart_program(command);                           // never returns
// The new instance starts only once this process has ended: until then this one holds the
// data root's lock, and a new instance would hand its arguments over and leave.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::app {

struct RestartCommand {
  /// Empty when the running executable could not be found: then nothing is started.
  std::filesystem::path executable;
  std::vector<std::string> args;
  bool operator==(const RestartCommand&) const = default;
};

/// The running executable with `args` (the program's own, without its name). When `args` do
/// not begin with "--data-dir" and a path, those two come first, with `data_root`.
RestartCommand restart_command(const std::filesystem::path& data_root, std::span<const std::string> args);

/// Logs `reason` at error level straight to the log file and flushes it, arranges for
/// `command` to start as an independent process once this one has ended, and ends this
/// process at once with exit code 0, without any shutdown work.
[[noreturn]] void restart_program(const RestartCommand& command, std::string_view reason);

}  // namespace corvetail::app
