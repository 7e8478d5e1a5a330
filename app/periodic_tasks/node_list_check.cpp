#include "app/periodic_tasks/node_list_check.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"

namespace corvetail::app {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(5);

std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = text.find('/', start);
    parts.push_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<TcpEndpoint::Family> host_family(std::string_view protocol) {
  if (protocol == "ip4" || protocol == "dns4") return TcpEndpoint::Family::V4;
  if (protocol == "ip6" || protocol == "dns6") return TcpEndpoint::Family::V6;
  if (protocol == "dns") return TcpEndpoint::Family::Any;
  return std::nullopt;
}

/// Takes the entries that failed their check out of the file, under its lock: entries other
/// tasks added meanwhile stay.
void drop_entries(const std::filesystem::path& path, const std::vector<std::string>& checked,
                  const std::vector<std::string>& kept) {
  std::vector<std::string> dead;
  for (const auto& entry : checked) {
    if (std::find(kept.begin(), kept.end(), entry) == kept.end()) dead.push_back(entry);
  }
  update_node_list(path, [&](std::vector<std::string>& lines) {
    return std::erase_if(lines, [&](const std::string& line) {
      return std::find(dead.begin(), dead.end(), line) != dead.end();
    }) > 0;
  });
}

p2p::Task<std::vector<std::string>> check_nerves(std::shared_ptr<p2p::TimerSource> timers,
                                                 std::vector<std::string> entries,
                                                 std::shared_ptr<core::RelayMemory> relay_memory,
                                                 HttpGetOptions options) {
  options.timeout = kProbeLimit;
  // Every check starts now and runs on its own; the answers are taken in file order.
  std::vector<p2p::BoxFuture<std::optional<Result<HttpAnswer>>>> checks;
  for (const auto& entry : entries) {
    checks.push_back(p2p::within(http_get(nerve_probe_base(entry) + "/health", options), timers->sleep(kProbeLimit)));
  }
  std::vector<std::string> alive;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto answer = co_await std::move(checks[i]);
    if (answer && *answer && (*answer)->status / 100 == 2) {
      spdlog::info("[CLEANUP] Nerve alive: {}", entries[i]);
      if (relay_memory) core::parse_node_entry(*relay_memory, nerve_url(entries[i]), (*answer)->body, timers->now());
      alive.push_back(entries[i]);
    } else {
      spdlog::warn("[CLEANUP] Nerve dead, removing: {}", entries[i]);
    }
  }
  co_return alive;
}

p2p::Task<void> check_bootstrap(std::shared_ptr<p2p::TimerSource> timers, std::filesystem::path file) {
  const auto entries = read_list_file(file);
  if (entries.empty()) co_return;
  std::vector<std::string> kept;
  for (const auto& entry : entries) {
    auto probe = bootstrap_probe(entry);
    if (auto* not_probed = std::get_if<NotProbed>(&probe)) {
      spdlog::info("[CLEANUP] Bootstrap kept unchecked ({}): {}", not_probed->reason, entry);
      kept.push_back(entry);
      continue;
    }
    auto connecting = p2p::within(tcp_accepts(std::get<TcpEndpoint>(probe), kProbeLimit), timers->sleep(kProbeLimit));
    auto accepted = co_await std::move(connecting);
    if (accepted.value_or(false)) {
      spdlog::info("[CLEANUP] Bootstrap alive: {}", entry);
      kept.push_back(entry);
    } else {
      spdlog::warn("[CLEANUP] Bootstrap dead, removing: {}", entry);
    }
  }
  if (kept != entries) {
    drop_entries(file, entries, kept);
    spdlog::info("[CLEANUP] Updated bootstrap_nodes.txt");
  }
}

}  // namespace

std::variant<TcpEndpoint, NotProbed> bootstrap_probe(std::string_view entry) {
  const auto parts = split_parts(entry);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto family = host_family(parts[i]);
    if (!family) continue;
    if (i + 3 < parts.size() && parts[i + 2] == "tcp") {
      auto port = port_of(parts[i + 3]);
      if (!port) return NotProbed{"bad port"};
      return TcpEndpoint{std::string(parts[i + 1]), *port, *family};
    }
    if (i + 2 < parts.size() && parts[i + 2] == "udp") return NotProbed{"QUIC"};
    break;
  }
  return NotProbed{"not understood"};
}

p2p::Task<void> startup_node_list_check(std::shared_ptr<p2p::TimerSource> timers, std::filesystem::path account,
                                        std::shared_ptr<AliveNerveUrls> alive_nerves,
                                        std::shared_ptr<core::RelayMemory> relay_memory, EmitEvent emit,
                                        HttpGetOptions options) {
  co_await timers->sleep(std::chrono::seconds(1));
  const auto nerve_file = account / kNerveNodesFile;
  const auto nerves = read_list_file(nerve_file);
  if (nerves.empty()) {
    spdlog::info("No nerve nodes configured, skipping auto-sync");
    co_return;
  }
  auto checking = check_nerves(timers, nerves, std::move(relay_memory), options);
  const auto alive = co_await std::move(checking);
  {
    std::lock_guard lock(alive_nerves->mutex);
    for (const auto& entry : alive) alive_nerves->urls.insert(nerve_url(entry));
  }
  emit("nerve-discovered", std::to_string(alive.size()));
  if (alive.size() < nerves.size()) {
    drop_entries(nerve_file, nerves, alive);
    spdlog::info("[CLEANUP] Removed {} dead nerve(s), {} alive", nerves.size() - alive.size(), alive.size());
  }
  auto probing = check_bootstrap(timers, account / kBootstrapNodesFile);
  co_await std::move(probing);
  if (alive.empty()) spdlog::info("No alive nerves discovered (directorio vacío hasta que aparezca uno)");
}

}  // namespace corvetail::app
