#pragma once
// The repeat of a media v2 request lost together with its connection. Two nodes often hold
// more than one connection to each other; when the one carrying a request closes while
// another stays, the same request goes again to the same peer, at most twice (three attempts
// in all). Any other failure, a peer with no connection left, or a third loss ends the
// request: its waiter gets the failure.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/swarm_task/media_v2/media_v2_pending.hpp"
#include "core/media/media_v2_codec.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::uint32_t kMediaV2Repeats = 2;
inline constexpr std::uint32_t kMediaV2Attempts = kMediaV2Repeats + 1;

/// Sends a media v2 request and answers its outbound request id.
class MediaV2Sender {
 public:
  virtual ~MediaV2Sender() = default;
  virtual std::uint64_t send_request(const p2p::PeerId& peer, core::MediaV2Request request) = 0;
};

namespace lost_request {
struct NotTracked {};
struct GivenUp {};
struct Repeated {
  std::uint32_t attempt = 0;  // 2 or 3
  std::string_view word;      // "el META" or "el trozo"
};
}  // namespace lost_request
using LostRequestOutcome = std::variant<lost_request::NotTracked, lost_request::GivenUp, lost_request::Repeated>;

/// Takes the failed request out of `pending`; repeats it when `connection_closed`,
/// `still_connected` and it was repeated fewer than two times (filed again under the new id),
/// else hands the failure to its waiter (`failure_text` to a META waiter; `now` dates a ledger
/// request's failure).
LostRequestOutcome repeat_lost_media_request(MediaV2PendingTable& pending, std::uint64_t failed_id,
                                             bool connection_closed, bool still_connected, std::string failure_text,
                                             MediaV2Sender& sender, const p2p::PeerId& peer, p2p::Instant now);

}  // namespace corvetail::app::swarm_task
