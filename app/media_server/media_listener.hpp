#pragma once
// The local media server's listener: a non-blocking TCP socket bound to 127.0.0.1 on a port
// the system chooses, and the per-launch access key that every URL of the server carries.
// The base URL names 127.0.0.1, not "localhost", which may resolve to ::1 first.
#include <cstdint>
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app {

class MediaListener {
 public:
  MediaListener(int fd, std::uint16_t port, std::string access_key);
  MediaListener(MediaListener&& other) noexcept;
  MediaListener& operator=(MediaListener&&) = delete;
  MediaListener(const MediaListener&) = delete;
  ~MediaListener();

  int native_handle() const { return fd_; }
  std::uint16_t port() const { return port_; }
  /// 32 lower-case hex digits from 16 random bytes.
  const std::string& access_key() const { return access_key_; }
  /// "http://127.0.0.1:<port>/<access key>".
  std::string base_url() const;

 private:
  int fd_;
  std::uint16_t port_;
  std::string access_key_;
};

/// Fails with "Failed to bind media server", the address error, or
/// "set media listener nonblocking", each followed by the system's reason.
Result<MediaListener> bind_media_listener();

}  // namespace corvetail::app
