#pragma once
// Where the running interface can be reached: in browser mode its address,
// "http://127.0.0.1:<port>/#key=<key>", which a restart hands to the next start and whose origin
// the media server serves, and what the program prints for the person to open in its place (the
// forwarding file's URL, page_file.hpp), so that a later launch on the same data folder can print
// it again and a person who closed the tab gets back in. Both empty in a window or before the
// interface is up. Thread-safe.
#include <mutex>
#include <string>

namespace corvetail::app {

class InterfaceAddress {
 public:
  void set(std::string address, std::string shown) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
    shown_ = std::move(shown);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return address_;
  }
  /// What the person opens; it holds no key.
  std::string shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::string address_;
  std::string shown_;
};

}  // namespace corvetail::app
