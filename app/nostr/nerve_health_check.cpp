#include "app/nostr/nerve_health_check.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;

long long whole_seconds(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

p2p::Task<std::vector<NerveProbeResult>> probe_all(DiscoveryContext context, std::vector<std::string> targets) {
  std::vector<p2p::BoxFuture<bool>> probes;
  for (const auto& url : targets) probes.push_back(context.checks.nerve_alive(url));
  std::vector<NerveProbeResult> results;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const bool answered = co_await std::move(probes[i]);
    results.push_back({targets[i], answered});
  }
  co_return results;
}

/// Rewrites the file without the dead lines, under its lock; lines added meanwhile stay.
void prune_file(const std::filesystem::path& file, const std::vector<std::pair<std::string, p2p::Duration>>& dead) {
  update_node_list(file, [&](std::vector<std::string>& lines) {
    return std::erase_if(lines, [&](const std::string& line) {
      return std::any_of(dead.begin(), dead.end(), [&](const auto& gone) { return gone.first == line; });
    }) > 0;
  });
}

p2p::Task<void> one_check(DiscoveryContext context, std::map<std::string, p2p::Instant>* failures) {
  const auto file = context.data_folder / kNerveNodesFile;
  const auto targets = nerve_targets(read_list_file(file), context.sets.nerve_peers->snapshot());
  const auto lines = read_list_file(file);
  const std::set<std::string> file_set(lines.begin(), lines.end());
  auto probing = probe_all(context, targets);
  const auto results = co_await std::move(probing);
  std::set<std::string> answering_before;
  {
    std::lock_guard lock(context.sets.nerve_urls->mutex);
    answering_before = context.sets.nerve_urls->urls;
  }
  auto verdicts = classify_nerve_probes(*failures, context.state.timers->now(), answering_before, file_set, results);
  for (const auto& [url, silent] : verdicts.failing) {
    spdlog::info("[NERVE-HC] Nerve {} no contesta a la comprobación de salud (lleva {} s)", url, whole_seconds(silent));
  }
  for (const auto& [url, silent] : verdicts.dead) {
    spdlog::info("[NERVE-HC] Pruning dead nerve ({} s seguidos sin contestar): {}", whole_seconds(silent), url);
  }
  {
    std::lock_guard lock(context.sets.nerve_urls->mutex);
    context.sets.nerve_urls->urls = verdicts.answering;
  }
  if (verdicts.keep.size() == file_set.size()) co_return;
  // When nobody answered, the node itself is most likely offline: its list is kept whole.
  const bool any_answered = std::any_of(results.begin(), results.end(), [](const auto& r) { return r.answered; });
  if (!any_answered) {
    spdlog::info("[NERVE-HC] Ninguna Nerve contestó: la lista se queda como está");
    co_return;
  }
  prune_file(file, verdicts.dead);
  if (context.emit) context.emit("nerve-discovered", "0");
  spdlog::info("[NERVE-HC] Pruned {} dead nerve(s), {} alive in file", file_set.size() - verdicts.keep.size(),
               verdicts.keep.size());
}

}  // namespace

NerveVerdicts classify_nerve_probes(std::map<std::string, p2p::Instant>& failures, p2p::Instant now,
                                    const std::set<std::string>& answering_before, const std::set<std::string>& file_set,
                                    const std::vector<NerveProbeResult>& results, p2p::Duration grace) {
  NerveVerdicts verdicts;
  std::set<std::string> probed;
  for (const auto& result : results) {
    probed.insert(result.url);
    const bool in_file = file_set.contains(result.url);
    if (result.answered) {
      failures.erase(result.url);
      verdicts.answering.insert(result.url);
      if (in_file) verdicts.keep.push_back(result.url);
      continue;
    }
    const auto first = failures.try_emplace(result.url, now).first->second;
    const auto silent = now - first;
    if (silent < grace) {
      if (answering_before.contains(result.url)) verdicts.answering.insert(result.url);
      if (in_file) verdicts.keep.push_back(result.url);
      verdicts.failing.emplace_back(result.url, silent);
    } else {
      failures.erase(result.url);
      verdicts.dead.emplace_back(result.url, silent);
    }
  }
  std::erase_if(failures, [&](const auto& entry) { return !probed.contains(entry.first); });
  return verdicts;
}

std::vector<std::string> nerve_targets(const std::vector<std::string>& lines, const std::vector<NerveNodeInfo>& announced) {
  auto targets = lines;
  for (const auto& nerve : announced) {
    std::string_view url = nerve.api_url;
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url.empty() || std::find(targets.begin(), targets.end(), url) != targets.end()) continue;
    targets.emplace_back(url);
  }
  return targets;
}

p2p::Task<void> check_nerve_health(DiscoveryContext context) {
  std::map<std::string, p2p::Instant> failures;
  auto first = context.state.timers->sleep(3s);
  co_await std::move(first);
  while (true) {
    auto checking = one_check(context, &failures);
    co_await std::move(checking);
    auto pause = context.state.timers->sleep(30s);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app::nostr
