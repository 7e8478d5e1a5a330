#pragma once
// Where the running interface can be reached ("http://127.0.0.1:<port>/#key=<key>" in browser
// mode; empty in a window or before the interface is up), so that a later launch on the same
// data folder can print it again: a person who closed the tab gets back in. Thread-safe.
#include <mutex>
#include <string>

namespace corvetail::app {

class InterfaceAddress {
 public:
  void set(std::string address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return address_;
  }

 private:
  mutable std::mutex mutex_;
  std::string address_;
};

}  // namespace corvetail::app
