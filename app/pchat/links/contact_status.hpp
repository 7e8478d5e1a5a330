#pragma once
// Whether a member of a group can be asked for a private chat through it now. The interface
// asks for every member each time it shows a member list, so answers are kept a short while in
// one cache for the whole process: 30 s for "unknown", 300 s for the two definite words.
//
//   auto asking = contact_status(service, group_id, peer_text, contact_status_cache());
//   std::string word = co_await std::move(asking);   // "available", "not_accepting", "unknown"
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr std::size_t kContactStatusCacheMax = 4'096;
inline constexpr std::int64_t kUnknownStatusLifetime = 30;
inline constexpr std::int64_t kKnownStatusLifetime = 300;

class ContactStatusCache {
 public:
  /// (group id as received, peer id text)
  using Key = std::pair<std::string, std::string>;

  /// The word kept for `key` while 0 ≤ now − its time < its lifetime.
  std::optional<std::string> fresh_word(const Key& key, std::int64_t now);
  /// Keeps `word` from `now` on. At the bound the entries no longer fresh go first; when every
  /// entry is still fresh, all go.
  void remember(Key key, std::int64_t now, std::string word);
  std::size_t size();

 private:
  struct Entry {
    std::int64_t at = 0;
    std::string word;
  };
  static bool fresh(const Entry& entry, std::int64_t now);

  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

/// The process's cache, made empty at first use.
ContactStatusCache& contact_status_cache();

/// Never fails: an unreadable peer id, a group without a usable key, no nodes and every node
/// or store failure are "unknown". An unreadable peer id is neither looked up nor kept.
p2p::Task<std::string> contact_status(std::shared_ptr<PchatService> service, std::string group_id, std::string peer_text,
                                      ContactStatusCache& cache);

}  // namespace corvetail::app::pchat
