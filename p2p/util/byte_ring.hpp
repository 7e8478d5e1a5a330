#pragma once
// ByteRing: a fixed-capacity circular byte buffer for one producer and one consumer.
//
// The ring itself is not synchronised. Its owner guards the positions with a mutex and lets
// each side work on its own region outside it: the producer fills `free_run()` and then calls
// `produced`, the consumer empties `filled_run()` and then calls `consumed`. The two regions
// never overlap, so the bytes need no lock, only the positions do.
//
// An empty ring starts its next bytes at the front again: a stream that only ever holds a few
// bytes at a time touches the first pages of its ring and no more, however many cross it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity);

  std::size_t size() const { return end_ - begin_; }
  std::size_t room() const { return capacity_ - size(); }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return begin_ == end_; }
  /// Every byte ever consumed: a position that only grows.
  std::uint64_t consumed_total() const { return begin_; }

  /// The filled bytes that lie in one piece from the front (all of them unless they wrap).
  ByteView filled_run() const;
  /// The free room that lies in one piece after the filled bytes. Only the producer calls it,
  /// under the owner's lock: an empty ring moves its front back to the first byte here.
  std::span<std::uint8_t> free_run();

  void produced(std::size_t count) { end_ += count; }
  void consumed(std::size_t count) { begin_ += count; }

 private:
  std::size_t offset(std::uint64_t position) const {
    return static_cast<std::size_t>((position - origin_) % capacity_);
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t origin_ = 0;  // the position that lies at the first byte
};

}  // namespace corvetail::p2p
