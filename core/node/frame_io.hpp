#pragma once
// One message per direction as one frame: a 4-byte big-endian length, then the payload. The
// writer closes its side right after its frame; a reader reads the length and exactly that
// many bytes, refusing a length over its cap before anything is allocated, and, for inbound
// requests, before the body is read, taking its length from the protocol's read budget until
// the body has been decoded.
#include <cstdint>
#include <memory>

#include "core/node/read_budget.hpp"
#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::core {

/// Writes the frame and closes the stream's sending side; "marco demasiado grande" when the
/// payload does not fit the 32-bit length.
p2p::BoxFuture<p2p::IoResult<void>> write_frame(p2p::AsyncStream& stream, Bytes payload);

/// Reads one frame of at most `cap` bytes ("marco de {} bytes, el tope es {}" above it,
/// "marco cortado" when the stream ends inside the payload).
p2p::BoxFuture<p2p::IoResult<Bytes>> read_frame(p2p::AsyncStream& stream, std::uint64_t cap);

/// A request frame with the budget bytes that stay taken until it has been decoded.
struct BudgetedFrame {
  Bytes body;
  BudgetReservation reservation;
};

/// As `read_frame`, with the length taken from `budget` for `peer` before the body is read
/// ("presupuesto de lectura agotado: …" when it cannot be).
p2p::BoxFuture<p2p::IoResult<BudgetedFrame>> read_budgeted_frame(p2p::AsyncStream& stream, std::uint64_t cap,
                                                                std::shared_ptr<ReadBudget> budget, Bytes peer);

}  // namespace corvetail::core
