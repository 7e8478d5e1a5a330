/*
 * Opens the server's listening socket and wraps it in an object that owns the descriptor.
 * bind_media_listener runs socket, bind, listen, getsockname and fcntl in that order, then makes
 * the access key; if a step after socket fails, failed closes the descriptor. On success the
 * destructor closes it, unless a move has handed it on.
 */
#include "app/media_server/media_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "p2p/util/hex.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::app {
namespace {

Result<MediaListener> failed(int fd, const std::string& text) {
  // The reason is read first because close may overwrite errno.
  const std::string reason = std::strerror(errno);
  ::close(fd);
  return fail(text + ": " + reason);
}

std::string random_access_key() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes;
  ::randombytes_buf(bytes.data(), bytes.size());
  return hex_encode(ByteView(bytes.data(), bytes.size()));
}

}  // namespace

MediaListener::MediaListener(int fd, std::uint16_t port, std::string access_key)
    : fd_(fd), port_(port), access_key_(std::move(access_key)) {}

// The -1 marks the moved-from object as owning nothing, so the descriptor is not closed twice.
MediaListener::MediaListener(MediaListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), access_key_(std::move(other.access_key_)) {}

MediaListener::~MediaListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string MediaListener::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + access_key_;
}

Result<MediaListener> bind_media_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("Failed to bind media server: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    return failed(fd, "Failed to bind media server");
  }
  socklen_t length = sizeof address;
  // Port 0 let the kernel choose, so the real port must be asked for after bind.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed(fd, "media listener local address");
  }
  // The present flags are read so that adding O_NONBLOCK keeps them.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return failed(fd, "set media listener nonblocking");
  return MediaListener(fd, ntohs(address.sin_port), random_access_key());
}

}  // namespace corvetail::app
