#pragma once
// The three exchanges of identify, each owning its stream for one record:
//   send_record      writes our record, flushes and closes the sending direction
//   receive_identify reads the peer's answer as a complete Info
//   receive_push     reads the peer's unasked update as a PushInfo
// A stream that ends before any byte is `Closed`; every other fault is `Frame`.
#include <tl/expected.hpp>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/protocols/identify/identify_info.hpp"

namespace corvetail::p2p::identify {

template <class T>
using IdentifyResult = tl::expected<T, IdentifyProtocolError>;

BoxFuture<IdentifyResult<Info>> send_record(StreamBox stream, Info info);
BoxFuture<IdentifyResult<Info>> receive_identify(StreamBox stream);
BoxFuture<IdentifyResult<PushInfo>> receive_push(StreamBox stream);

}  // namespace corvetail::p2p::identify
