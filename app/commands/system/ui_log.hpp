#pragma once
// The interface's own diagnostic log, "corvetail-ui.log" in the account folder, fed by
// `js_debug_log`: one line per entry, stamped with the UTC time and cleaned like the main log
// (links' keys and values, inline data and user names hidden; see log_redact.hpp). Line breaks inside an entry are
// written escaped ("\n", "\r", and "\\" for a backslash), so one entry is always one line, and a
// line is cut, never inside a character, to 4,096 bytes. The file is rotated at 5 MiB, keeping
// two older files (".1", ".2").
//
//   open_ui_log(account_folder);   // start-up
//   append_ui_log("[INIT] onMount start");
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvetail::app {

inline constexpr const char* kUiLogFileName = "corvetail-ui.log";
inline constexpr std::size_t kUiLogLineMax = 4096;

/// Opens (or re-opens, after an account switch) the log in `folder`; fails with the reason.
tl::expected<void, std::string> open_ui_log(const std::filesystem::path& folder);

/// Writes one entry; fails with the reason (also when no log is open).
tl::expected<void, std::string> append_ui_log(std::string_view message);

/// The entry as one line: line breaks and backslashes escaped, cut at a character boundary to
/// at most `max_bytes`.
std::string ui_log_line(std::string_view message, std::size_t max_bytes);

}  // namespace corvetail::app
