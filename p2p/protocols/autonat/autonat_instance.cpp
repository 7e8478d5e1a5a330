#include "p2p/protocols/autonat/autonat_instance.hpp"

namespace corvetail::p2p::autonat {

static_assert(NetworkBehaviour<AutonatRequestResponse>);

AutonatRequestResponse make_autonat_request_response(Duration probe_timeout, std::shared_ptr<TimerSource> timers) {
  using request_response::ProtocolSupport;
  return AutonatRequestResponse(AutonatCodec{}, {{*StreamProtocol::try_from_owned(kProtocolName), ProtocolSupport::Full}},
                                request_response::RequestResponseConfig{probe_timeout, kMaxConcurrentStreams},
                                std::move(timers));
}

}  // namespace corvetail::p2p::autonat
