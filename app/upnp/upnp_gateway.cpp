#include "app/upnp/upnp_gateway.hpp"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <string_view>

#include "p2p/util/unique_fd.hpp"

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

constexpr const char* kSearchGroup = "239.255.255.250";
constexpr std::uint16_t kSearchPort = 1900;
// The search's datagram lives two hops, the default of UPnP's device architecture.
constexpr unsigned char kSearchHops = 2;
// The discovery datagram as routers have always been sent it: 133 bytes, answers within 3 s.
constexpr std::string_view kSearchRequest =
    "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "Man:\"ssdp:discover\"\r\nMX:3\r\n\r\n";
static_assert(kSearchRequest.size() == 133);

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/// The description address of a search answer ("HTTP/1.1 200 OK" with a "LOCATION" header
/// naming an http address); nothing for any other datagram.
std::optional<std::string> answer_location(std::string_view answer) {
  std::size_t start = 0;
  bool first = true;
  while (start < answer.size()) {
    auto end = answer.find("\r\n", start);
    if (end == std::string_view::npos) end = answer.size();
    const auto line = answer.substr(start, end - start);
    start = end + 2;
    if (std::exchange(first, false)) {
      if (!line.starts_with("HTTP/1.1 200") && !line.starts_with("HTTP/1.0 200")) return std::nullopt;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !same_letters(line.substr(0, colon), "location")) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!value.starts_with("http://")) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

struct UpnpGateway::Device {
  UPNPUrls urls{};
  IGDdatas data{};
  UpnpEndpoint address;
  ~Device() { FreeUPNPUrls(&urls); }
};

std::unique_ptr<UpnpGateway::Device> UpnpGateway::described_gateway(const std::string& location) {
  auto device = std::make_unique<Device>();
  char lan_address[64] = {};
  if (UPNP_GetIGDFromUrl(location.c_str(), &device->urls, &device->data, lan_address, sizeof lan_address) != 1) {
    return nullptr;
  }
  if (device->data.first.servicetype[0] == '\0' || !device->urls.controlURL) return nullptr;
  auto address = endpoint_of_url(device->urls.rootdescURL ? device->urls.rootdescURL : location);
  if (!address) return nullptr;
  device->address = *address;
  return device;
}

UpnpGateway::UpnpGateway(std::unique_ptr<Device> device) : device_(std::move(device)) {}
UpnpGateway::UpnpGateway(UpnpGateway&&) noexcept = default;
UpnpGateway& UpnpGateway::operator=(UpnpGateway&&) noexcept = default;
UpnpGateway::~UpnpGateway() = default;

const UpnpEndpoint& UpnpGateway::address() const { return device_->address; }

UpnpGateway::Outcome<UpnpGateway> UpnpGateway::search(std::chrono::milliseconds answer_wait, const StopSignal& stop) {
  p2p::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return tl::unexpected(std::string("no socket for the search"));
  const unsigned char ttl = kSearchHops;
  (void)::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kSearchPort);
  ::inet_pton(AF_INET, kSearchGroup, &group.sin_addr);
  if (::sendto(socket.get(), kSearchRequest.data(), kSearchRequest.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) < 0) {
    return tl::unexpected("the search could not be sent (" + std::string(std::strerror(errno)) + ")");
  }
  std::set<std::string> asked;
  // The whole search lasts at most two answer waits (5 s for one answer, 10 s in all), however
  // many datagrams arrive that lead nowhere.
  const auto give_up = std::chrono::steady_clock::now() + 2 * answer_wait;
  for (;;) {
    const auto left = std::min(answer_wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                give_up - std::chrono::steady_clock::now()));
    pollfd waiting[] = {{socket.get(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int ready = ::poll(waiting, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (stop.raised()) return tl::unexpected(std::string(kSearchStopped));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      return tl::unexpected(std::string(asked.empty() ? "no gateway answered the search"
                                                      : "no answer described a WAN connection service"));
    }
    char answer[2048];
    const auto size = ::recv(socket.get(), answer, sizeof answer, 0);
    if (size <= 0) continue;
    auto location = answer_location(std::string_view(answer, static_cast<std::size_t>(size)));
    if (!location || !asked.insert(*location).second) continue;
    if (auto device = described_gateway(*location)) return UpnpGateway(std::move(device));
  }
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
