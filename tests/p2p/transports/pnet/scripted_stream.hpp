#pragma once
// A stream whose behaviour a test sets by hand: what reads return (in pieces, then pending or
// end of stream), how much writes accept, and which errors they meet. The test keeps the
// shared script after handing the stream itself to the layer under test.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "p2p/core/async_stream.hpp"

namespace corvetail::p2p::testing {

struct Script {
  Bytes incoming;                           // what reads return, front first
  std::size_t read_piece = SIZE_MAX;        // most bytes one read returns
  bool eof = false;                         // once `incoming` is empty: 0 instead of pending
  Bytes written;                            // what writes accepted
  std::size_t write_room = SIZE_MAX;        // bytes writes may still accept; 0 = pending
  std::deque<IoError> write_errors;         // met by the next writes, one each
  bool zero_writes = false;                 // writes accept 0 bytes
  int flushes = 0;
  bool closed = false;
  WakerSlot reader, writer;

  void feed(ByteView bytes) {
    append(incoming, bytes);
    reader.wake();
  }
  void open_room(std::size_t bytes) {
    write_room = bytes;
    writer.wake();
  }
};

class ScriptedStream final : public AsyncStream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  PollIo<std::size_t> poll_read(Context& cx, MutableByteSpan buffer) override {
    Script& s = *script_;
    if (s.incoming.empty()) {
      if (s.eof) return IoResult<std::size_t>(0);
      s.reader.register_waker(cx);
      return pending;
    }
    std::size_t n = std::min({buffer.size(), s.incoming.size(), s.read_piece});
    std::copy_n(s.incoming.begin(), n, buffer.begin());
    s.incoming.erase(s.incoming.begin(), s.incoming.begin() + static_cast<std::ptrdiff_t>(n));
    return IoResult<std::size_t>(n);
  }
  PollIo<std::size_t> poll_write(Context& cx, ByteView bytes) override {
    Script& s = *script_;
    if (!s.write_errors.empty()) {
      IoError error = s.write_errors.front();
      s.write_errors.pop_front();
      return IoResult<std::size_t>(tl::unexpected(error));
    }
    if (s.zero_writes) return IoResult<std::size_t>(0);
    if (s.write_room == 0 && !bytes.empty()) {
      s.writer.register_waker(cx);
      return pending;
    }
    std::size_t n = std::min(bytes.size(), s.write_room);
    append(s.written, bytes.first(n));
    if (s.write_room != SIZE_MAX) s.write_room -= n;
    return IoResult<std::size_t>(n);
  }
  PollIo<void> poll_flush(Context& cx) override {
    ++script_->flushes;
    (void)cx;
    return IoResult<void>{};
  }
  PollIo<void> poll_close(Context&) override {
    script_->closed = true;
    return IoResult<void>{};
  }

 private:
  std::shared_ptr<Script> script_;
};

inline std::pair<std::shared_ptr<Script>, StreamBox> scripted_stream() {
  auto script = std::make_shared<Script>();
  return {script, std::make_unique<ScriptedStream>(script)};
}

}  // namespace corvetail::p2p::testing
