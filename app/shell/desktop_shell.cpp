/*
 * Passes restart and link requests to free functions, and clipboard text to the callback given at
 * construction.
 */
#include "app/shell/desktop_shell.hpp"

#include "app/desktop/system_opener.hpp"
#include "app/shell/process_restart.hpp"

namespace corvetail::app {

DesktopShell::DesktopShell(std::function<bool(const std::string&)> clipboard) : clipboard_(std::move(clipboard)) {}

void DesktopShell::restart() { request_restart(); }

// An empty callback tests false, so without a clipboard the answer is false and nothing is thrown.
bool DesktopShell::copy_to_clipboard(const std::string& text) { return clipboard_ && clipboard_(text); }

bool DesktopShell::open_url(const std::string& url) { return open_with_system(url); }

}  // namespace corvetail::app
