#pragma once
// One file turned into a published message: sealed and stored, its pictures made, a video cut
// into sealed HLS pieces, then the message stored, sealed and published. The steps run one
// after the other on the calling (blocking) thread; the pipeline ends at its first failure and
// answers its text unchanged. Cancellation is cooperative: the flag is read after the file is
// read, after the pictures and after the HLS pieces, and ends the send with "UPLOAD_CANCELLED";
// what was already stored stays.
#include <string>
#include <tl/expected.hpp>

#include "app/media_send/media_message.hpp"

namespace corvetail::app {

tl::expected<SentMedia, std::string> run_send_pipeline(const AppState& state, const MediaSendRequest& request,
                                                       const MediaScreen& screen);

}  // namespace corvetail::app
