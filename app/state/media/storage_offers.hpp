#pragma once
// What the storage figures offered a clean-up, kept for the clean-up that takes the offer: it
// removes what the figures a page showed counted, never a file that came after them (an HLS piece
// of a clip still arriving, a photo received meanwhile). Each offer has a number of its own, from
// a start no earlier run of the program is likely to have given, so a page that read its figures
// before a restart names no offer of this one; the same files offered again keep the last
// number. The last kKept offers are kept, for pages that read their figures at different times.
// One lock, held for each offer or lookup.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace corvetail::app {

class StorageOffers {
 public:
  static constexpr std::size_t kKept = 8;

  StorageOffers();

  /// The number of an offer of `ids`: the content ids of the objects and partial downloads with a
  /// file here that a clean-up may remove.
  std::uint64_t offer(std::set<std::string> ids);
  /// The ids offered under `number`; none when no kept offer has it.
  std::optional<std::set<std::string>> offered(std::uint64_t number) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_;
  std::deque<std::pair<std::uint64_t, std::set<std::string>>> offers_;
};

}  // namespace corvetail::app
