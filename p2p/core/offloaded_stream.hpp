#pragma once
// A byte stream driven apart from the task that reads and writes it, so that what its layers
// do with every byte (the ciphers of a secured connection) can run on another core.
//
//   StreamBox secured = ...;                                 // until now polled by its owner
//   StreamBox offloaded = offload_stream(std::move(secured), io, offload_pool());
// The driver reads ahead into one bounded ring and writes out what the owner put into
// another; the owner's polls only copy bytes between its own buffers and those, or take the
// read-ahead in place (the stream is a ReadAheadLender, read_ahead_lender.hpp). A flush is
// done once the driver has written everything accepted before it and flushed the inner
// stream; a close once it has closed the inner stream.
//
// The driver has no thread of its own: it runs in passes, one at a time, each woken like a
// task. A pass of light work (a message or a few, under `kOffloadBytes`) runs on `home`, the
// io_context the owner lives on, right after what woke it on the same thread where it can,
// so a small message crosses every layer without waking another thread; one that finds more
// than that moves `kOffloadBytes` and hands the rest to the pool. A pass of heavy work
// (bulk transfers) runs on the shared pool instead, where the passes of one connection's
// layers and of many connections run on as many cores as there are. A pass moves at most
// `kPassBudget` bytes before it gives its thread to the next one in line, and never waits:
// a peer that stops reading holds no thread of the pool.
//
// Dropping the stream stops the driver and drops the inner stream on the dropping thread, as
// dropping it unwrapped would, once a pass under way is done with it; dropped from within a
// pass (a waker it wakes held the last owner), the inner stream goes as that pass ends. The
// inner stream is polled from one pass at a time only: it must share no unguarded state with
// anything else (a socket and the ciphers on it qualify; one end of a substream does not). The
// stream keeps `home` from running out of work while it lives.
#include <cstddef>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/elastic_pool.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

/// Bytes each direction holds between the driver and the owner.
inline constexpr std::size_t kOffloadBuffer = 512 * 1024;
/// Work of at least this many bytes is worth another core: its pass runs on the pool.
inline constexpr std::size_t kOffloadBytes = 32 * 1024;
/// Bytes one pass moves before it lets the next job of its thread run.
inline constexpr std::size_t kPassBudget = 1024 * 1024;

/// The process's pool for heavy passes: at most one thread per core, none while all is light.
ElasticPool& offload_pool();

/// `home` and `pool` must outlive the stream.
StreamBox offload_stream(StreamBox inner, asio::io_context& home, ElasticPool& pool,
                         std::size_t buffer_size = kOffloadBuffer);

}  // namespace corvetail::p2p
