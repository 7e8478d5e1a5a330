#include "app/upnp/upnp_gateway.hpp"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace corvetail::app {
namespace {

constexpr const char* kGatewayDeviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
// Gateways that lack the any-port action get this many tries of a port of our own choosing.
constexpr int kChosenPortTries = 8;

std::string error_text(int code) {
  const char* known = strupnperror(code);
  return known ? std::string(known) : "UPnP error " + std::to_string(code);
}

/// "http://192.168.1.1:5000/rootDesc.xml" -> 192.168.1.1:5000 (port 80 when none is written).
std::optional<UpnpEndpoint> endpoint_of_url(const std::string& url) {
  auto start = url.find("://");
  if (start == std::string::npos) return std::nullopt;
  start += 3;
  const auto end = url.find('/', start);
  const auto authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return UpnpEndpoint{authority, 80};
  try {
    const auto port = std::stoul(authority.substr(colon + 1));
    if (port == 0 || port > 65535) return std::nullopt;
    return UpnpEndpoint{authority.substr(0, colon), static_cast<std::uint16_t>(port)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

struct UpnpGateway::Device {
  UPNPUrls urls{};
  IGDdatas data{};
  UpnpEndpoint address;
  ~Device() { FreeUPNPUrls(&urls); }
};

UpnpGateway::UpnpGateway(std::unique_ptr<Device> device) : device_(std::move(device)) {}
UpnpGateway::UpnpGateway(UpnpGateway&&) noexcept = default;
UpnpGateway& UpnpGateway::operator=(UpnpGateway&&) noexcept = default;
UpnpGateway::~UpnpGateway() = default;

const UpnpEndpoint& UpnpGateway::address() const { return device_->address; }

UpnpGateway::Outcome<UpnpGateway> UpnpGateway::search(std::chrono::milliseconds answer_wait) {
  int error = 0;
  UPNPDev* found = upnpDiscoverDevice(kGatewayDeviceType, static_cast<int>(answer_wait.count()), nullptr, nullptr,
                                      UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  if (!found) return tl::unexpected("no gateway answered the search (error " + std::to_string(error) + ")");
  std::unique_ptr<UPNPDev, decltype(&freeUPNPDevlist)> devices(found, freeUPNPDevlist);
  auto device = std::make_unique<Device>();
  char lan_address[64] = {};
  const int verdict = UPNP_GetValidIGD(found, &device->urls, &device->data, lan_address, sizeof lan_address);
  // 1: connected gateway; 2: a gateway that says it is not connected yet, still able to map.
  if (verdict != 1 && verdict != 2) {
    if (verdict != 0) FreeUPNPUrls(&device->urls);
    device->urls = {};
    return tl::unexpected(std::string("no answer described a WAN connection service"));
  }
  auto address = endpoint_of_url(device->urls.rootdescURL ? device->urls.rootdescURL : "");
  if (!address) return tl::unexpected(std::string("the gateway's description address is unreadable"));
  device->address = *address;
  return UpnpGateway(std::move(device));
}

UpnpGateway::Outcome<void> UpnpGateway::add_port(const char* protocol, std::uint16_t external_port,
                                                 const UpnpEndpoint& internal, std::uint32_t lease_seconds,
                                                 const std::string& description) {
  const auto external = std::to_string(external_port);
  const auto internal_port = std::to_string(internal.port);
  const auto lease = std::to_string(lease_seconds);
  const int code = UPNP_AddPortMapping(device_->urls.controlURL, device_->data.first.servicetype, external.c_str(),
                                       internal_port.c_str(), internal.ip.c_str(), description.c_str(), protocol,
                                       nullptr, lease.c_str());
  if (code != UPNPCOMMAND_SUCCESS) return tl::unexpected(error_text(code));
  return {};
}

UpnpGateway::Outcome<std::uint16_t> UpnpGateway::add_any_port(const char* protocol, const UpnpEndpoint& internal,
                                                              std::uint32_t lease_seconds,
                                                              const std::string& description) {
  const auto internal_port = std::to_string(internal.port);
  const auto lease = std::to_string(lease_seconds);
  char reserved[6] = {};
  const int code = UPNP_AddAnyPortMapping(device_->urls.controlURL, device_->data.first.servicetype,
                                          internal_port.c_str(), internal_port.c_str(), internal.ip.c_str(),
                                          description.c_str(), protocol, nullptr, lease.c_str(), reserved);
  if (code == UPNPCOMMAND_SUCCESS) {
    try {
      return static_cast<std::uint16_t>(std::stoul(reserved));
    } catch (const std::exception&) {
      return tl::unexpected(std::string("the gateway answered an unreadable port"));
    }
  }
  // Version 1 gateways do not know the action: choose ports ourselves.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(1024, 65535);
  std::string last = error_text(code);
  for (int attempt = 0; attempt < kChosenPortTries; ++attempt) {
    const auto port = static_cast<std::uint16_t>(ports(random));
    auto added = add_port(protocol, port, internal, lease_seconds, description);
    if (added) return port;
    last = added.error();
  }
  return tl::unexpected(last);
}

UpnpGateway::Outcome<std::string> UpnpGateway::external_ip() {
  char address[40] = {};
  const int code = UPNP_GetExternalIPAddress(device_->urls.controlURL, device_->data.first.servicetype, address);
  if (code != UPNPCOMMAND_SUCCESS) return tl::unexpected(error_text(code));
  if (address[0] == '\0') return tl::unexpected(std::string("the gateway has no external address"));
  return std::string(address);
}

std::optional<std::string> detect_local_ipv4(const UpnpEndpoint& gateway) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(gateway.port);
  if (::inet_pton(AF_INET, gateway.ip.c_str(), &target.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> local;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in own{};
  socklen_t own_size = sizeof own;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) == 0 && own.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text)) local = text;
  }
  ::close(fd);
  return local;
}

}  // namespace corvetail::app
