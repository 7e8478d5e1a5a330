/*
 * Keeps a set of addresses as settings, one key per address, so that listing a key prefix gives
 * back the whole set.
 */
#include "app/content_filter/named_nerves.hpp"

#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kPrefix = "content_filter:named_nerve:";

std::string key_of(std::string_view address) { return std::string(kPrefix) + std::string(address); }

}  // namespace

std::set<std::string> named_nerves(core::SqliteStore& store) {
  std::set<std::string> named;
  auto pairs = core::list_config_prefix(store, kPrefix);
  if (!pairs) return named;
  // Only the key matters: "content_filter:named_nerve:abc" gives "abc", and the stored value is
  // not looked at.
  for (const auto& [key, value] : *pairs) named.insert(key.substr(kPrefix.size()));
  return named;
}

Result<void> name_nerve(core::SqliteStore& store, std::string_view address) {
  return core::set_config(store, key_of(address), "1");
}

Result<void> unname_nerve(core::SqliteStore& store, std::string_view address) {
  return core::delete_config(store, key_of(address));
}

}  // namespace corvetail::app
