#pragma once
// What commands may ask of the desktop shell around the interface: restarting the program,
// the clipboard and opening a link with the system. The shell implements it; a headless run
// gets the quiet stand-in below.
#include <string>

namespace corvetail::app {

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  /// Runs the shell's exit clean-up and starts the program again with its own arguments.
  virtual void restart() = 0;
  /// False when there is no clipboard (no display).
  virtual bool copy_to_clipboard(const std::string& text) = 0;
  /// Opens an http or https address with the system; anything else is refused (false).
  virtual bool open_url(const std::string& url) = 0;
};

class HeadlessShell final : public ShellServices {
 public:
  void restart() override {}
  bool copy_to_clipboard(const std::string&) override { return false; }
  bool open_url(const std::string&) override { return false; }
};

}  // namespace corvetail::app
