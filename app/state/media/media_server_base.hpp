#pragma once
// The base URL of the local media server as the interface asks for it: set once start-up has
// the server running, read by the command `get_media_server_base`. Thread-safe.
#include <mutex>
#include <string>

namespace corvetail::app {

class MediaServerBase {
 public:
  void set(std::string base) {
    std::lock_guard lock(mutex_);
    base_ = std::move(base);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return base_;
  }

 private:
  mutable std::mutex mutex_;
  std::string base_;
};

}  // namespace corvetail::app
