#pragma once
// The settings applied to every socket of a TCP transport.
#include <chrono>
#include <cstdint>
#include <optional>

namespace corvetail::p2p {

struct TcpConfig {
  /// IP time-to-live; absent: the system's default.
  std::optional<std::uint32_t> ttl;
  /// TCP_NODELAY; absent: the option is not touched.
  std::optional<bool> nodelay;
  /// When present, keep-alive is on and this is the idle time before the first probe.
  std::optional<std::chrono::seconds> keepalive;
  /// Length of the listen queue.
  std::uint32_t backlog = 1024;

  /// What the node uses on both of its swarms. No-delay is on: the muxer and the secure channel
  /// write small frames behind larger ones, and with Nagle's algorithm each of them waited for the
  /// peer's delayed acknowledgement (40 ms on Linux) before it left.
  static TcpConfig node_default() { return TcpConfig{std::nullopt, true, std::chrono::seconds(30), 1024}; }
};

}  // namespace corvetail::p2p
