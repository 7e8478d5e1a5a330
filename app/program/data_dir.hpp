#pragma once
// The data root: chosen on the command line or the user's data folder, created at start-up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/util/result.hpp"

namespace corvetail::app {

/// The user's home folder: $HOME, else the user's entry in the password database; nothing when
/// neither names one.
std::optional<std::filesystem::path> home_folder();

/// A data folder as typed on the command line, with "~" alone or a leading "~/" standing for the
/// home folder, as the shell makes it when the word reaches it unquoted (`make run DATA_DIR=~/x`
/// run by sh, or "--data-dir=~/x", hand it over as typed). `typed` is not empty. Fails saying
/// in Spanish what is wrong for one starting with "~name" (another user's home, which is not
/// looked up) and one starting with "~" when no home folder is known: neither may become a
/// folder named "~" under the working one.
tl::expected<std::filesystem::path, std::string> typed_data_folder(std::string_view typed);

/// $XDG_DATA_HOME/corvetail (when absolute), else ~/.local/share/corvetail, else "corvetail"
/// in the current folder when no home folder can be found.
std::filesystem::path default_data_root();

/// The data root, `chosen` on the command line or the default one, absolute (a relative one is
/// taken from the working folder), created with its missing parents. Fails with "Failed to
/// create data dir".
Result<std::filesystem::path> prepare_data_root(const std::optional<std::filesystem::path>& chosen);

}  // namespace corvetail::app
