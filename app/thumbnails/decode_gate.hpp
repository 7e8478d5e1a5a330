#pragma once
// The limits on decodings that run at once across the process, one gate for videos and one
// for pictures: a video frame decode holds a full-size frame and the decoder's buffers, a
// decoded picture up to 512 MiB, so at most two of each run together and further ones wait,
// each on its own thread, until one leaves.
//
//   { auto pass = video_decode_gate().enter();  ...decode... }   // leaves when `pass` goes
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvetail::app {

inline constexpr std::size_t kVideoDecodesAtOnce = 2;
inline constexpr std::size_t kPictureDecodesAtOnce = 2;

class DecodeGate {
 public:
  explicit DecodeGate(std::size_t limit) : limit_(limit) {}

  class Pass {
   public:
    explicit Pass(DecodeGate& gate) : gate_(&gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_ != nullptr) gate_->leave();
    }

   private:
    DecodeGate* gate_;
  };

  /// Blocks while the limit is reached; the pass leaves the gate when destroyed.
  Pass enter();
  /// How many callers are blocked in `enter` now.
  std::size_t waiting() const;

 private:
  void leave();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
};

/// The process-wide gate of the video thumbnail makers.
DecodeGate& video_decode_gate();
/// The process-wide gate of picture decodings, held as long as the decoded picture lives.
DecodeGate& picture_decode_gate();

}  // namespace corvetail::app
