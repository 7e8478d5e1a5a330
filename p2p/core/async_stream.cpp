#include "p2p/core/async_stream.hpp"

namespace corvetail::p2p {

PollIo<std::size_t> AsyncStream::poll_read_append(Context& cx, Bytes& out, std::size_t most) {
  // A stream that holds no bytes of its own reads into room made for them, given back at once.
  const std::size_t before = out.size();
  out.resize(before + most);
  auto got = poll_read(cx, MutableByteSpan(out).subspan(before));
  out.resize(before + (got.is_ready() && *got ? **got : 0));
  return got;
}

}  // namespace corvetail::p2p
