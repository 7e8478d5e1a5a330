#include "p2p/util/byte_ring.hpp"

#include <algorithm>

namespace corvetail::p2p {

// Left uninitialised: every byte is written before it is read.
ByteRing::ByteRing(std::size_t capacity) : bytes_(new std::uint8_t[capacity]), capacity_(capacity) {}

ByteView ByteRing::filled_run() const {
  const std::size_t start = offset(begin_);
  return {bytes_.get() + start, std::min(size(), capacity_ - start)};
}

std::span<std::uint8_t> ByteRing::free_run() {
  if (empty()) origin_ = end_;
  const std::size_t start = offset(end_);
  return {bytes_.get() + start, std::min(room(), capacity_ - start)};
}

}  // namespace corvetail::p2p
