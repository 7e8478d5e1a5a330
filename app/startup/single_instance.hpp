#pragma once
// One running node per data root. The first launch holds a lock on "corvetail.lock" in the
// root for its whole run and listens on the UNIX socket "corvetail.sock" beside it; a later
// launch on the same root finds the lock taken, hands its arguments and working folder over
// the socket and ends. Launches on other roots do not meet. The socket accepts only
// connections of the same user and reads at most 64 KiB from each. The holder answers "ok",
// followed by a line break and its interface's address when it has one to give.
//
//   auto claim = claim_data_root(root, args);
//   if (auto* handed = std::get_if<HandedOver>(&*claim)) print(handed->interface_address);
//   auto& instance = std::get<InstanceLock>(*claim);
//   instance.serve(io, [](HandOver h) { on_second_instance(h.args, h.working_folder, emit); return address(); });
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "p2p/util/result.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

inline constexpr const char* kLockFileName = "corvetail.lock";
inline constexpr const char* kHandOverSocketName = "corvetail.sock";

struct HandOver {
  std::vector<std::string> args;
  std::string working_folder;
  bool operator==(const HandOver&) const = default;
};

/// This launch handed its arguments to the instance that holds the root.
struct HandedOver {
  /// Where the holder's interface is reached; empty when it gave none.
  std::string interface_address;
};

/// Takes a later launch's hand-over and answers the interface's address (or nothing).
using ReceiveHandOver = std::function<std::string(HandOver)>;

/// The lock of the first launch; released when it is destroyed.
class InstanceLock {
 public:
  InstanceLock(int lock_fd, std::filesystem::path socket_path);
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  /// Listens for later launches; `receive` runs on `io` once per hand-over. Fails when the
  /// socket cannot be bound (the node then runs without receiving hand-overs).
  Result<void> serve(asio::io_context& io, ReceiveHandOver receive);
  /// Stops listening and removes the socket; to be called on a thread of `io`.
  void stop_serving();

 private:
  struct Listener;
  int lock_fd_;
  std::filesystem::path socket_path_;
  std::shared_ptr<Listener> listener_;
};

/// Takes the root's lock, or hands `args` to the launch that holds it. Fails when the lock
/// file cannot be opened, or when the holder does not take the hand-over.
Result<std::variant<InstanceLock, HandedOver>> claim_data_root(const std::filesystem::path& root,
                                                               std::span<const std::string> args);

}  // namespace corvetail::app
