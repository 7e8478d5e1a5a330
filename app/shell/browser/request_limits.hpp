#pragma once
// What the loopback interface server grants one caller: how large a command's body may be, how
// many connections it holds at once and how long a connection may wait for a request.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace corvetail::app {

/// Ordinary commands carry a few fields of JSON.
inline constexpr std::size_t kIpcBodyOrdinary = 1024 * 1024;
inline constexpr std::size_t kBrowserConnectionsMax = 128;
/// A connection that has not finished a request this long after it began waiting is closed.
inline constexpr std::chrono::seconds kBrowserIdleLimit{30};
/// How often waiting connections are checked against the idle limit.
inline constexpr std::chrono::seconds kBrowserIdleSweepEvery{5};
/// After a failed accept (out of descriptors, for one) the server waits this long before the next.
inline constexpr std::chrono::milliseconds kAcceptPause{200};

/// The largest body `command` accepts: the ordinary cap, larger for the commands that carry a
/// whole file as data.
std::size_t ipc_body_limit(std::string_view command);

}  // namespace corvetail::app
