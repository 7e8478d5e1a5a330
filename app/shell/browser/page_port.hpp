#pragma once
// The port the page was last served on, kept in the account folder: a start of the program that
// is free to choose serves the page there again when it can, so the page keeps its origin across
// the person's own quits and starts, and with it the browser's storage of that origin (what was
// typed while the program was off waits there to be handed over). A start that finds the port
// held by someone else serves the page elsewhere and leaves the port kept: the person's open page
// lives there, and meets the next start that gets it back.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvetail::app {

inline constexpr const char* kPagePortFile = "page_port";

/// The port kept in `account_folder`; nothing when none is kept or its file does not read as
/// a port from 1 to 65535.
std::optional<std::uint16_t> kept_page_port(const std::filesystem::path& account_folder);

/// Keeps `port` for the next start; a failure is logged and costs only that.
void keep_page_port(const std::filesystem::path& account_folder, std::uint16_t port);

}  // namespace corvetail::app
