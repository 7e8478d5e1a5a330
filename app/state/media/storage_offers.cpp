/*
 * Numbers sets of content ids and keeps the latest few, so that a number handed out earlier can be
 * turned back into its exact set.
 */
#include "app/state/media/storage_offers.hpp"

#include <random>

namespace corvetail::app {
namespace {

// Below 2^53 however many offers follow, which a page's script holds exactly.
std::uint64_t first_number() {
  std::random_device device;
  return std::uniform_int_distribution<std::uint64_t>(1, std::uint64_t{1} << 48)(device);
}

}  // namespace

StorageOffers::StorageOffers() : next_(first_number()) {}

std::uint64_t StorageOffers::offer(std::set<std::string> ids) {
  std::lock_guard lock(mutex_);
  // Compared with the newest offer alone: the sets A, B, A get three numbers.
  if (!offers_.empty() && offers_.back().second == ids) return offers_.back().first;
  offers_.emplace_back(next_++, std::move(ids));
  // The oldest goes from the front, so the offer just added stays at the back.
  if (offers_.size() > kKept) offers_.pop_front();
  return offers_.back().first;
}

std::optional<std::set<std::string>> StorageOffers::offered(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  for (const auto& [kept, ids] : offers_) {
    if (kept == number) return ids;
  }
  return std::nullopt;
}

}  // namespace corvetail::app
