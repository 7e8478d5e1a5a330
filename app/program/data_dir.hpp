#pragma once
// The data root: chosen on the command line or the user's data folder, created at start-up.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app {

/// The path of the first `--data-dir <path>` or `--data-dir=<path>`; nothing when absent
/// (also when "--data-dir" is the last argument and no path follows).
std::optional<std::filesystem::path> data_dir_argument(std::span<const std::string> args);

/// The user's home folder: $HOME, else the user's entry in the password database; nothing when
/// neither names one.
std::optional<std::filesystem::path> home_folder();

/// $XDG_DATA_HOME/corvetail (when absolute), else ~/.local/share/corvetail, else "corvetail"
/// in the current folder when no home folder can be found.
std::filesystem::path default_data_root();

/// The data root of these arguments, absolute (a relative one is taken from the working folder),
/// created with its missing parents. Fails with "Failed to create data dir".
Result<std::filesystem::path> prepare_data_root(std::span<const std::string> args);

}  // namespace corvetail::app
