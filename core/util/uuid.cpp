/*
 * Makes UUIDs by writing fixed fields over 16 random bytes, and reads the time-ordered kind back
 * from text. The generator picks its millisecond and counter as one step under its mutex, then
 * fills in and formats the id outside the lock.
 */
#include "core/util/uuid.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <sodium.h>

#include "p2p/util/hex.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

constexpr std::int64_t kLargestMs = (std::int64_t{1} << 48) - 1;
constexpr std::uint32_t kLargestCounter = 0xfff;

UuidBytes random_bytes() {
  ensure_sodium();
  UuidBytes bytes;
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

std::string uuid_text(const UuidBytes& bytes) {
  const std::string hex = hex_encode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

std::string uuid_v4() {
  UuidBytes bytes = random_bytes();
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return uuid_text(bytes);
}

std::string TimeOrderedIds::next(std::int64_t now_ms) {
  std::int64_t ms = 0;
  std::uint32_t counter = 0;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t wall = std::clamp<std::int64_t>(now_ms, 0, kLargestMs);
    // The initial -1 sends the first call here even for time 0. A clock that steps back falls
    // through: after 1000, a reading of 990 keeps 1000 and raises the counter.
    if (wall > last_ms_) {
      last_ms_ = wall;
      counter_ = 0;
    } else if (counter_ < kLargestCounter) {
      ++counter_;
    } else {
      // Past the last millisecond the field holds, ids stop increasing; no clock reaches it.
      last_ms_ = std::min(last_ms_ + 1, kLargestMs);
      counter_ = 0;
    }
    ms = last_ms_;
    counter = counter_;
  }
  UuidBytes bytes = random_bytes();
  // The highest byte goes first, so comparing the texts compares the times.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // Counter 0xabc becomes the bytes 0x7a and 0xbc, so it sorts right after the time and ahead of
  // the random bits.
  bytes[6] = static_cast<std::uint8_t>(0x70 | (counter >> 8));  // version 7, counter's high bits
  bytes[7] = static_cast<std::uint8_t>(counter);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return uuid_text(bytes);
}

std::optional<TimeOrderedId> read_time_ordered_id(std::string_view id) {
  if (id.size() != 36) return std::nullopt;
  TimeOrderedId read{std::string(id), 0};
  std::string& lower = read.text;
  for (std::size_t at = 0; at < lower.size(); ++at) {
    char& c = lower[at];
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // Character 14 is the version digit; character 19 holds the two variant bits 10, hence 8 to b.
  if (lower[14] != '7' || std::string_view("89ab").find(lower[19]) == std::string_view::npos) return std::nullopt;
  // The twelve hex digits around the hyphen make 48 bits, so the sum cannot overflow. Letters are
  // already lower case here.
  for (std::size_t at = 0; at < 13; ++at) {
    if (at == 8) continue;
    const char c = lower[at];
    read.unix_ms = read.unix_ms * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return read;
}

std::string uuid_v7() {
  // Shared by all callers in the process; a generator per call would lose the order between ids.
  static TimeOrderedIds ids;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return ids.next(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace corvetail::core
