#pragma once
// One file turned into a stored, sealed message, ready to publish: sealed and stored, its
// pictures made, a video cut into sealed HLS pieces, then the message stored and sealed, the
// object tracked on its way to storage nodes and its pieces handed to the Lethe copies. The
// steps run one after the other on the calling (blocking) thread; the pipeline ends at its
// first failure and answers its text unchanged. Cancellation is cooperative: the flag is read
// after the file's first reading (its digests), after the pictures and after the HLS pieces,
// and ends the send with "UPLOAD_CANCELLED"; what was already stored stays. The send command
// then waits for the copies, publishes (`publish_media_message`) and announces the pieces.
#include <string>
#include <tl/expected.hpp>

#include "app/media_send/media_message.hpp"

namespace corvetail::app {

tl::expected<PreparedMedia, std::string> run_send_pipeline(const AppState& state, const MediaSendRequest& request,
                                                           const MediaScreen& screen);

}  // namespace corvetail::app
