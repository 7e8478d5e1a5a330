#pragma once
// The files the user handed to the page in this launch: picked in a file dialog, dropped on the
// window, or uploaded through the browser's chooser into the staging folder. The send command
// reads only these: the page's script must not be able to make the node publish any file it
// can name (the identity key, the store). Paths are compared in their absolute, lexically
// normal form. One mutex, held for one lookup or change.
#include <filesystem>
#include <mutex>
#include <set>

namespace corvetail::app {

class GrantedPaths {
 public:
  void grant(const std::filesystem::path& path);
  void revoke(const std::filesystem::path& path);
  bool is_granted(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

}  // namespace corvetail::app
