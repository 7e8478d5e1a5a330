#pragma once
// The home router seen as a UPnP Internet Gateway Device: found once by an SSDP search, then
// asked to forward ports and to tell its external address. Every call blocks on the local
// network, so callers run it off the network task.
//
//   auto gateway = UpnpGateway::search(std::chrono::seconds(5), stop);
//   if (gateway) (void)gateway->add_port("TCP", 4001, {local_ip, 4001}, 3600, "Corvetail TCP 12D3KooW");
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/runtime/stop_signal.hpp"

namespace corvetail::app {

struct UpnpEndpoint {
  std::string ip;
  std::uint16_t port = 0;
  std::string to_string() const { return ip + ":" + std::to_string(port); }
};

/// The failure of a search that its stop signal ended.
inline constexpr const char* kSearchStopped = "the search was stopped";

class UpnpGateway {
 public:
  /// Failures carry the display text of the gateway's error.
  template <class T>
  using Outcome = tl::expected<T, std::string>;

  /// Multicasts one search to 239.255.255.250:1900 from 0.0.0.0 on a system-chosen port, waits
  /// up to `answer_wait` for each answer (twice that in all) and takes the first whose device offers a WAN
  /// connection service. Raising `stop` ends the wait at once, with `kSearchStopped`.
  static Outcome<UpnpGateway> search(std::chrono::milliseconds answer_wait, const StopSignal& stop);

  UpnpGateway(UpnpGateway&&) noexcept;
  UpnpGateway& operator=(UpnpGateway&&) noexcept;
  ~UpnpGateway();

  /// The address of the gateway's description server.
  const UpnpEndpoint& address() const;

  /// Forwards `external_port` of `protocol` ("TCP" or "UDP") to `internal`.
  Outcome<void> add_port(const char* protocol, std::uint16_t external_port, const UpnpEndpoint& internal,
                         std::uint32_t lease_seconds, const std::string& description);
  /// Forwards any free external port; answers the port obtained.
  Outcome<std::uint16_t> add_any_port(const char* protocol, const UpnpEndpoint& internal, std::uint32_t lease_seconds,
                                      const std::string& description);
  Outcome<std::string> external_ip();

 private:
  struct Device;
  explicit UpnpGateway(std::unique_ptr<Device> device);
  /// The device described at `location` when it offers a WAN connection service.
  static std::unique_ptr<Device> described_gateway(const std::string& location);
  std::unique_ptr<Device> device_;
};

/// The local IPv4 address that traffic to `gateway` leaves from; nothing is sent.
std::optional<std::string> detect_local_ipv4(const UpnpEndpoint& gateway);

}  // namespace corvetail::app
