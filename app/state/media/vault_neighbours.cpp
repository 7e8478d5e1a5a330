/*
 * Stands in for live-album publishing by writing down each request instead of carrying it out. All
 * the requests pass through `keep`, and those that return a result also fail, so their caller
 * learns that nothing was published.
 */
#include "app/state/media/vault_neighbours.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "p2p/util/utf8.hpp"

namespace corvetail::app {

// Has no result to return, so the kept line is the sole sign that the request was not carried out.
void VaultWishLog::republish_own_live_album(std::string album_id) {
  keep("republish_own_live_album " + std::string(utf8_prefix(album_id, 8)));
}

Result<void> VaultWishLog::republish_live_album(std::string album_id) {
  keep("republish_live_album " + std::string(utf8_prefix(album_id, 8)));
  return fail(kLivePublishingUnavailable);
}

// The timestamp is left unnamed because the kept line does not include it.
Result<void> VaultWishLog::publish_album_tombstone(std::string album_id, std::string cid, std::int64_t version,
                                                   std::int64_t) {
  keep(fmt::format("publish_album_tombstone {} {} v{}", utf8_prefix(album_id, 8), utf8_prefix(cid, 16), version));
  return fail(kLivePublishingUnavailable);
}

void VaultWishLog::notify_lethe_holders(std::string cid, std::string mime, std::uint64_t sealed_size) {
  keep(fmt::format("notify_lethe_holders {} {} {}", utf8_prefix(cid, 16), mime, sealed_size));
}

void VaultWishLog::keep(std::string wish) {
  // Logged first, since the next line moves the text away.
  spdlog::info("[CMD] Servicio aún sin construir; no se hizo: {}", wish);
  wishes_.add(std::move(wish));
}

}  // namespace corvetail::app
