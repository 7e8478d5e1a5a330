#pragma once
// A byte stream driven on a thread of its own, so that what its layers do with every byte (the
// ciphers of a secured connection) runs beside the task that reads and writes it.
//
//   StreamBox secured = ...;                        // until now polled by the connection's task
//   StreamBox offloaded = drive_on_own_thread(std::move(secured));
// The thread reads ahead into one bounded buffer and writes out what the owner put into
// another; the owner's polls only copy bytes between its own buffers and those, or take the
// read-ahead in place (the stream is a ReadAheadLender, read_ahead_lender.hpp). A flush is
// done once the thread has written everything accepted before it and flushed the inner stream;
// a close once it has closed the inner stream. Dropping the stream stops the thread and then
// drops the inner stream on the dropping thread, as dropping it unwrapped would; dropped on
// the thread itself (a waker it wakes held the last owner), it lets the thread end alone. The
// inner stream is polled from the thread only: it must share no unguarded state with anything
// else (a socket and the ciphers on it qualify; one end of a substream does not).
// When no thread can be started the stream is handed back as it is, with a warning.
//
// The thread waits in an io_context of its own (thread_reactor.hpp): a socket at the bottom of
// the inner stream moves its readiness waits there on the thread's first poll, so a byte that
// arrives wakes the thread directly, not a loop that then wakes the thread.
//
// A stream whose inner stream waits on an io_context keeps that context from running out of
// work while it lives: polled by its owner, the inner stream's own waits did.
#include <cstddef>

#include "p2p/core/async_stream.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

/// Bytes each direction holds between the thread and the owner.
inline constexpr std::size_t kThreadedStreamBuffer = 512 * 1024;

StreamBox drive_on_own_thread(StreamBox inner, std::size_t buffer_size = kThreadedStreamBuffer);
StreamBox drive_on_own_thread(StreamBox inner, asio::io_context& io, std::size_t buffer_size = kThreadedStreamBuffer);

}  // namespace corvetail::p2p
