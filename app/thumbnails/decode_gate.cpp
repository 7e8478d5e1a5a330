/*
 * Counts running decodings under a mutex and parks further callers on a condition variable until a
 * pass is destroyed.
 */
#include "app/thumbnails/decode_gate.hpp"

namespace corvetail::app {

DecodeGate::Pass DecodeGate::enter() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  room_.wait(lock, [this] { return running_ < limit_; });
  --waiting_;
  ++running_;
  return Pass(*this);
}

std::size_t DecodeGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void DecodeGate::leave() {
  {
    std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
  }
  // One place came free, so waking one waiter is enough; the lock is already released for it.
  room_.notify_one();
}

DecodeGate& video_decode_gate() {
  static DecodeGate gate(kVideoDecodesAtOnce);
  return gate;
}

DecodeGate& picture_decode_gate() {
  static DecodeGate gate(kPictureDecodesAtOnce);
  return gate;
}

}  // namespace corvetail::app
