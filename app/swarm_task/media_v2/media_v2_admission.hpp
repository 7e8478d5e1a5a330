#pragma once
// The admission of a peer's media v2 request, decided on the network task without touching
// the disk: the peer's rate window first, then (CHUNK) the length bound, then the id. An
// admitted request goes to a serving task; a refused one is answered with the text returned
// here, at once, or 10 s later when the rate window refused it (rate_refusals.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "app/swarm_task/media_v2/media_rate_window.hpp"
#include "core/media/media_v2_codec.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// Longest CHUNK a peer may ask for.
inline constexpr std::uint32_t kMediaV2MaxChunk = 4 * 1024 * 1024;

/// Why a request is turned away: the Error text to answer ("rate limited", "chunk too large" or
/// "not found"), and whether the peer's rate window did it.
struct MediaV2Refusal {
  std::string text;
  bool over_rate = false;
};

/// Counts the request in the peer's window; none when it is to be served.
std::optional<MediaV2Refusal> admit_media_v2_request(MediaRateWindow& window, const p2p::PeerId& peer,
                                                     const core::MediaV2Request& request, p2p::Instant now);

}  // namespace corvetail::app::swarm_task
