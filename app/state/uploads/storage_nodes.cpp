/*
 * Binds the sources into a callable that turns each call's Unix milliseconds into whole seconds.
 */
#include "app/state/uploads/storage_nodes.hpp"

#include "app/runtime/thread_clock.hpp"

namespace corvetail::app {

StorageNodes storage_nodes_of(KnownLetheSources sources) {
  return [sources = std::move(sources)] { return sources.read(unix_millis_now() / 1000).peer_ids(); };
}

}  // namespace corvetail::app
