#pragma once
// Every five minutes the Lethe registry goes back to "lethe_registry.json", so that the next
// start (its warm-up first of all) knows the nodes this run met. The entries are copied under
// the lock and written on the blocking-work pool, through a temporary file that replaces the
// old one: a reader sees the old file or the new one, never a torn one. A failed save is
// logged and tried again with fresh entries at the next period.
//
//   p2p::spawn(io, p2p::boxed(lethe_registry_save_task(registry, folder / kLetheRegistryFileName, timers)));
#include <filesystem>
#include <memory>

#include "app/state/network/lethe_registry.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr auto kLetheRegistrySaveEvery = std::chrono::seconds(300);

/// Runs for the life of the program; the first save comes 300 s after start.
p2p::Task<void> lethe_registry_save_task(std::shared_ptr<swarm_task::LetheRegistry> registry,
                                         std::filesystem::path path, std::shared_ptr<p2p::TimerSource> timers);

/// Writes the entries (`core::save_lethe_registry`); a failure is logged with the path.
void lethe_registry_save_job(const std::filesystem::path& path, const std::vector<core::LethePeer>& entries);

/// Start-up's read of the file into the running registry: the entries still fresh at
/// `unix_now`, none for a missing or unreadable file.
void load_lethe_registry_into(swarm_task::LetheRegistry& registry, const std::filesystem::path& path,
                              std::int64_t unix_now);

}  // namespace corvetail::app
