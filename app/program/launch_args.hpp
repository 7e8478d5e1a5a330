#pragma once
// A launch's command line: the options, read and checked once before anything starts, and what
// it hands to the interface: an invitation file (a name ending ".corve") or a deep link
// ("corvetail://…"), from the command line of the first launch or of a later one that handed
// over to it. Both tests ignore case; the argument itself is kept unchanged.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::app {

/// How the interface opens: `--browser` serves it on loopback even where a window could open;
/// `--ui-port N` (or `--ui-port=N`) picks that port for it (0, the default: any free port).
struct InterfaceFlags {
  bool browser = false;
  std::uint16_t ui_port = 0;
};

/// What a launch's command line asks for, read once before anything starts.
struct LaunchOptions {
  /// The text of `--help` (`-h`) or `--version` (`-V`), when one of them comes before any word
  /// refused: it is answered and nothing starts. The words after it are not read.
  std::optional<std::string> answer;
  /// The first `--data-dir FOLDER` (or `--data-dir=FOLDER`), "~/" made the home folder's
  /// (data_dir.hpp); nothing for the default data root.
  std::optional<std::filesystem::path> data_dir;
  /// The last `--ui-port` counts.
  InterfaceFlags interface;
};

/// Reads the words in order. A word starting with "-" is one of the options above, each with
/// its value, or is refused; any other is left to the launch's invitation file and link (below),
/// or is taken for nothing, as a file manager may hand over more than one. Fails with the
/// Spanish line saying what is wrong and pointing at `--help`: an option it does not know, a
/// value missing ("--data-dir" last, or followed by another option) or wrong (a port that is no
/// number from 0 to 65535, a data folder typed_data_folder refuses).
tl::expected<LaunchOptions, std::string> read_launch_args(std::span<const std::string> args);

std::optional<std::string> find_invitation_arg(std::span<const std::string> args);
std::optional<std::string> find_deep_link_arg(std::span<const std::string> args);

/// The invitation file of a launch started in `working_folder`, absolute: one typed relative is
/// taken from that folder, since the program that opens it may run in another one (a later
/// launch hands its file to the program already running). Kept as typed when the folder is
/// unknown (empty).
std::optional<std::string> invitation_file_of(std::span<const std::string> args,
                                              const std::filesystem::path& working_folder);

/// Hands an event with its JSON payload to the interface.
using EmitEvent = std::function<void(std::string_view event, const std::string& payload_json)>;

/// A later launch, started in `working_folder`, handed over its arguments: emits
/// `open-invitation` with the invitation file (absolute), then `open-deep-link` with the link,
/// each when present, as JSON texts.
void on_second_instance(std::span<const std::string> args, const std::filesystem::path& working_folder,
                        const EmitEvent& emit);

}  // namespace corvetail::app
