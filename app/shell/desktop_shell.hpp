#pragma once
// The shell's services on this desktop: restart through the program's own stop-and-start,
// links opened with the system. The clipboard belongs to a window; a browser-served interface
// has none (the page copies through the browser itself).
#include <functional>

#include "app/commands/shell_services.hpp"

namespace corvetail::app {

class DesktopShell final : public ShellServices {
 public:
  /// `clipboard`: the window's clipboard, absent in browser mode.
  explicit DesktopShell(std::function<bool(const std::string&)> clipboard = {});

  void restart() override;
  bool copy_to_clipboard(const std::string& text) override;
  bool open_url(const std::string& url) override;

 private:
  std::function<bool(const std::string&)> clipboard_;
};

}  // namespace corvetail::app
