#include "app/periodic_tasks/lethe_registry_save.hpp"

#include <spdlog/spdlog.h>

#include "app/runtime/blocking_pool.hpp"
#include "core/media/lethe_registry_file.hpp"

namespace corvetail::app {

void lethe_registry_save_job(const std::filesystem::path& path, const std::vector<core::LethePeer>& entries) {
  if (auto saved = core::save_lethe_registry(path, entries); !saved) {
    spdlog::warn("[LETHE] fallo guardando registry en {}: {}", path.string(), saved.error().message);
  }
}

p2p::Task<void> lethe_registry_save_task(std::shared_ptr<swarm_task::LetheRegistry> registry,
                                         std::filesystem::path path, std::shared_ptr<p2p::TimerSource> timers) {
  for (;;) {
    auto waiting = timers->sleep(kLetheRegistrySaveEvery);
    co_await std::move(waiting);
    std::vector<core::LethePeer> entries;
    registry->use([&](swarm_task::LetheRegistry& held) { entries = held.entries(); });
    auto saving = on_blocking_pool<bool>(
        [path, entries = std::move(entries)] {
          lethe_registry_save_job(path, entries);
          return true;
        },
        false);
    (void)co_await std::move(saving);
  }
}

void load_lethe_registry_into(swarm_task::LetheRegistry& registry, const std::filesystem::path& path,
                              std::int64_t unix_now) {
  auto loaded = core::load_lethe_registry(path, static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now, 0)));
  registry.use([&](swarm_task::LetheRegistry& held) { held.replace(std::move(loaded)); });
}

}  // namespace corvetail::app
