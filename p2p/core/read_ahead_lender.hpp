#pragma once
// A stream that reads ahead into a buffer of its own can lend those bytes in place, so that a
// parser above it takes them without copying them out first.
//
//   if (auto* lender = dynamic_cast<ReadAheadLender*>(&stream); lender && lender->lends()) {
//     auto lent = lender->poll_lend(cx);  // the bytes in place; an empty view: the stream ended
//     ... parse the lent bytes ...
//     lender->release(used);              // the view is void from here on
//   }
#include <cstddef>

#include "p2p/core/async_stream.hpp"

namespace corvetail::p2p {

class ReadAheadLender {
 public:
  virtual ~ReadAheadLender() = default;

  /// Whether reads may go through `poll_lend` now; otherwise they copy through `poll_read`.
  virtual bool lends() const = 0;
  /// The bytes read ahead and not yet released, at least one; an empty view once the stream has
  /// ended. The view stays valid until `release` or the next poll of the stream.
  virtual PollIo<ByteView> poll_lend(Context& cx) = 0;
  /// The first `count` bytes of the last lent view are used up.
  virtual void release(std::size_t count) = 0;
};

}  // namespace corvetail::p2p
