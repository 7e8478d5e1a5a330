#pragma once
// ContentFilter: the blocklist in memory, two sets of hash texts ("sha256" and "phash"), each
// behind its own reader-writer lock. The node keeps one for its whole life: filled from the
// store at start-up and filled again after a blocklist update changed the stored lists, so
// lookups never touch the store; a hash counts while any source lists it. Readers take one
// set's lock for one lookup; a reload builds the new sets first and holds each lock only for
// the swap.
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

class ContentFilter {
 public:
  /// Replaces both sets with the stored entries of type exactly "sha256" and "phash"; other
  /// types are ignored. A store failure leaves both sets as they were and is not reported.
  void load_from_store(core::SqliteStore& store);

  bool has_sha256(std::string_view hash) const;
  bool has_phash(std::string_view hash) const;

 private:
  using HashSet = std::unordered_set<std::string>;

  mutable std::shared_mutex sha256_mutex_;
  HashSet sha256_;
  mutable std::shared_mutex phash_mutex_;
  HashSet phash_;
};

using ContentFilterPtr = std::shared_ptr<ContentFilter>;

}  // namespace corvetail::app
