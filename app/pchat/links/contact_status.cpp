/*
 * Turns the outcome of a contact lookup into one of three words and keeps it in a map guarded by a
 * mutex. A request goes to the cache first and reads the nodes only on a miss. The lock is held
 * inside the cache's methods and not during the lookup, so two callers that miss together may both
 * ask the nodes, and the later answer replaces the earlier.
 */
#include "app/pchat/links/contact_status.hpp"

#include "app/pchat/requests/contact_lookup.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kContactUnknown = "unknown";

std::string contact_word(const ContactLookup& lookup) {
  if (std::holds_alternative<contact_lookup::Found>(lookup)) return "available";
  if (std::holds_alternative<contact_lookup::NotAccepting>(lookup)) return "not_accepting";
  // NoContact and NoNodes both end here and so get the shorter lifetime.
  return std::string(kContactUnknown);
}

}  // namespace

bool ContactStatusCache::fresh(const Entry& entry, std::int64_t now) {
  const std::int64_t lifetime = entry.word == kContactUnknown ? kUnknownStatusLifetime : kKnownStatusLifetime;
  // An entry dated after `now`, as when the clock was set back, is not fresh. An "unknown" kept at
  // 100 serves through 129.
  return now >= entry.at && now - entry.at < lifetime;
}

std::optional<std::string> ContactStatusCache::fresh_word(const Key& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || !fresh(found->second, now)) return std::nullopt;
  return found->second.word;
}

void ContactStatusCache::remember(Key key, std::int64_t now, std::string word) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kContactStatusCacheMax) {
    std::erase_if(entries_, [now](const auto& entry) { return !fresh(entry.second, now); });
    if (entries_.size() >= kContactStatusCacheMax) entries_.clear();
  }
  entries_.insert_or_assign(std::move(key), Entry{now, std::move(word)});
}

std::size_t ContactStatusCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ContactStatusCache& contact_status_cache() {
  static ContactStatusCache cache;
  return cache;
}

p2p::Task<std::string> contact_status(std::shared_ptr<PchatService> service, std::string group_id, std::string peer_text,
                                      ContactStatusCache& cache) {
  auto peer = p2p::PeerId::from_str(trim_white_space(peer_text));
  if (!peer) co_return std::string(kContactUnknown);
  // Built from the parsed id, so text with blanks around it shares the entry of the plain form.
  ContactStatusCache::Key key{std::move(group_id), peer->to_base58()};
  if (auto kept = cache.fresh_word(key, service->env().host_now())) co_return std::move(*kept);
  auto looking = lookup_contact_slot(service, key.first, peer->to_bytes());
  std::string word = contact_word(co_await std::move(looking));
  // The time is read again because the lookup may take long; the lifetime runs from the answer,
  // not the question.
  cache.remember(std::move(key), service->env().host_now(), word);
  co_return word;
}

}  // namespace corvetail::app::pchat
