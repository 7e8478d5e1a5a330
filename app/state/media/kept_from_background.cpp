/*
 * Keeps marks in two maps that change together: one finds a mark by content id, the other by its
 * order number, for eviction. Memory changes under the mutex, and the store is read or written
 * outside it. Until load has installed the store, keep and release change memory only.
 */
#include "app/state/media/kept_from_background.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/store/kept_from_background.hpp"

namespace corvetail::app {

std::string_view kept_cause_name(core::KeptCause cause) {
  switch (cause) {
    case core::KeptCause::Stopped:
      return "stopped";
    case core::KeptCause::CleanedUp:
      return "cleanup";
    case core::KeptCause::Unknown:
      break;
  }
  return "";
}

// The caller holds mutex_. Marking an id again replaces its time and cause and makes it the
// newest.
void KeptFromBackground::mark(const std::string& cid, core::KeptCause cause, p2p::Instant at) {
  auto [found, fresh] = marks_.try_emplace(cid);
  // An id going from order 3 to order 7 must lose row 3, or evicting that row later would remove
  // the fresh mark.
  if (!fresh) by_age_.erase(found->second.order);
  found->second = Mark{next_order_++, at, cause};
  by_age_.emplace(found->second.order, cid);
  while (marks_.size() > core::kKeptFromBackgroundMax) {
    marks_.erase(by_age_.begin()->second);
    by_age_.erase(by_age_.begin());
  }
}

void KeptFromBackground::load(core::SqliteStorePtr store, BlockingSpawn spawn, p2p::Instant now) {
  // Read before the lock is taken, so lookups don't wait for the store. A failed read still
  // installs the store below, and later changes are written to it.
  auto stored = core::list_kept_from_background(*store);
  if (!stored) {
    spdlog::warn("[MEDIA-SWARM] lo que se detuvo o quitó una limpieza no se lee: {}", stored.error().message);
  }
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
  spawn_ = std::move(spawn);
  if (!stored) return;
  // Listed latest first: marked in reverse, the oldest gets the oldest place.
  for (auto kept = stored->rbegin(); kept != stored->rend(); ++kept) mark(kept->cid, kept->cause, now);
}

void KeptFromBackground::keep(const std::vector<std::string>& cids, core::KeptCause cause, p2p::Instant now,
                              std::int64_t unix_now) {
  core::SqliteStorePtr store;
  {
    std::lock_guard lock(mutex_);
    for (const auto& cid : cids) mark(cid, cause, now);
    // The handle is copied under the lock so that the write below can run without it.
    store = store_;
  }
  if (!store) return;
  if (auto kept = core::keep_from_background(*store, cids, cause, unix_now); !kept) {
    spdlog::warn("[MEDIA-SWARM] {} objetos detenidos o quitados por una limpieza no se guardan: tras reiniciar, el "
                 "carril de fondo podría traerlos: {}",
                 cids.size(), kept.error().message);
  }
}

bool KeptFromBackground::contains(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return marks_.contains(cid);
}

std::optional<core::KeptCause> KeptFromBackground::cause(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  const auto found = marks_.find(cid);
  if (found == marks_.end()) return std::nullopt;
  return found->second.cause;
}

bool KeptFromBackground::kept_since(std::string_view cid, p2p::Instant asked) const {
  std::lock_guard lock(mutex_);
  const auto found = marks_.find(cid);
  // Marks read back by load carry the time of the load, so for them a request made later than that
  // gives false.
  return found != marks_.end() && found->second.at >= asked;
}

bool KeptFromBackground::release(std::string_view cid) {
  core::SqliteStorePtr store;
  BlockingSpawn spawn;
  {
    std::lock_guard lock(mutex_);
    const auto found = marks_.find(cid);
    if (found == marks_.end()) return false;
    // This row goes first because erasing the mark invalidates found.
    by_age_.erase(found->second.order);
    marks_.erase(found);
    store = store_;
    spawn = spawn_;
  }
  if (store && spawn) {
    // The task owns its copies of the handle and the id, since the caller's view may be gone when
    // it runs. The result doesn't wait for the store.
    spawn([store = std::move(store), cid = std::string(cid)] {
      if (auto released = core::release_from_background(*store, cid); !released) {
        spdlog::warn("[MEDIA-SWARM] {} sigue guardado como detenido o quitado por una limpieza: {}",
                     swarm_task::truncate_utf8(cid, 16), released.error().message);
      }
    });
  }
  return true;
}

}  // namespace corvetail::app
