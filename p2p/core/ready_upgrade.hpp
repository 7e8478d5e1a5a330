#pragma once
// ReadyUpgrade and DeniedUpgrade: the upgrades of protocols that do no work of their own.
//
//   ReadyUpgrade{"/crvt3/ping/1.0.0"}   offers that one name and yields the negotiated stream
//   DeniedUpgrade{}                      offers nothing, so negotiation never selects it
#include <memory>
#include <string>
#include <vector>

#include "p2p/core/upgrade.hpp"

namespace corvetail::p2p {

struct ReadyUpgrade {
  using Info = std::string;
  using Output = std::unique_ptr<Negotiated>;
  using Error = Infallible;

  std::string protocol;

  std::vector<Info> protocol_info() const { return {protocol}; }
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info) {
    return ready_future(tl::expected<Output, Error>(std::move(stream)));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info) {
    return ready_future(tl::expected<Output, Error>(std::move(stream)));
  }
};

struct DeniedUpgrade {
  using Info = Infallible;
  using Output = Infallible;
  using Error = Infallible;

  std::vector<Info> protocol_info() const { return {}; }
  // Never reached through negotiation (nothing is offered); the stream is dropped at once.
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated>, Info) {
    return never_future<tl::expected<Output, Error>>();
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated>, Info) {
    return never_future<tl::expected<Output, Error>>();
  }
};

}  // namespace corvetail::p2p
