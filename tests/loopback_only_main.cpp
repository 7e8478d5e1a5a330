// Every test binary runs in a network namespace of its own that holds nothing but loopback.
// Nodes under test listen on every interface and look for peers by multicast on each of them;
// here they can only ever reach 127.0.0.0/8 and ::1, and tests running side by side cannot find
// each other's nodes. As root the namespace is plain; otherwise a user namespace mapping the
// caller to root makes it possible. When neither can be had, the binary fails and says why.
// A mount namespace of its own comes with it, private all the way down: a test may mount a
// small file system (a full disk) that no one else sees and that goes with the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "p2p/util/openssl_config.hpp"

namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

std::string enter_own_user_and_network() {
  const auto uid = ::getuid();
  const auto gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return system_error("unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS)");
  }
  if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return system_error("mapping the caller in its user namespace");
  }
  return {};
}

std::string bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = system_error("reading the flags of lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = system_error("bringing lo up");
  }
  ::close(fd);
  return error;
}

/// Mounts made here must not reach the system's namespace, nor its mounts come in later.
std::string make_mounts_private() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return system_error("making / private");
  return {};
}

/// Must run before the first thread starts: a namespace is entered by the calling thread only.
std::string enter_loopback_only_network() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return system_error("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  } else if (auto error = enter_own_user_and_network(); !error.empty()) {
    return error + " (run as root, or allow unprivileged user namespaces)";
  }
  if (auto error = make_mounts_private(); !error.empty()) return error;
  return bring_loopback_up();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto error = enter_loopback_only_network(); !error.empty()) {
    std::fprintf(stderr, "The tests need network and mount namespaces of their own, with loopback only: %s\n",
                 error.c_str());
    return 1;
  }
  // Before the tests start pool threads that use OpenSSL.
  corvetail::load_openssl_config();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
