/*
 * Waits for relays to connect, asks them one question and passes the answer on.
 * stream_announcements drives it: it polls node_relay_urls until enough relays are up, sends the
 * filter, and has select_announcements order and trim the result before the handling counts the
 * nodes. An outcome with answered false tells that no usable reply came, and
 * should_retry_without_window then refuses a second query.
 */
#include "app/nostr/announcement_query.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/nostr/client/relay_url.hpp"
#include "app/nostr/node_announcement.hpp"
#include "app/nostr/queried_announcements.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRelaysEnough = 3;
constexpr auto kRelayWait = 8s;
constexpr auto kRelayPoll = 250ms;
constexpr std::size_t kMaxHandled = 200;

/// Newest first; at equal times the lower id first.
bool gathered_before(const NostrEvent& a, const NostrEvent& b) {
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  return a.id < b.id;
}

}  // namespace

std::vector<std::string> node_relay_urls(const NostrClient& client, const std::vector<std::string>& node_relays,
                                         bool connected_only) {
  std::vector<std::string> wanted;
  for (const auto& url : node_relays) wanted.push_back(normalised_relay_url(url));
  std::vector<std::string> out;
  for (const auto& url : client.relay_urls()) {
    if (std::find(wanted.begin(), wanted.end(), normalised_relay_url(url)) == wanted.end()) continue;
    if (connected_only) {
      const auto status = client.relay_status(url);
      if (!status || *status != RelayStatus::Connected) continue;
    }
    out.push_back(url);
  }
  return out;
}

std::vector<NostrEvent> select_announcements(std::vector<NostrEvent> events, bool no_window, std::int64_t now) {
  std::sort(events.begin(), events.end(), gathered_before);
  const auto since = window_start(now);
  std::erase_if(events, [&](const NostrEvent& event) {
    return no_window ? !is_node_announcement(event.tags) : event.created_at < since;
  });
  // Stable, so events of equal time keep the id order of the first sort and the cut does not
  // depend on the order in which relays replied. With 150 node announcements and 100 other events,
  // all 150 stay and the 50 newest others fill the rest.
  std::stable_sort(events.begin(), events.end(), [](const NostrEvent& a, const NostrEvent& b) {
    const bool a_node = is_node_announcement(a.tags);
    const bool b_node = is_node_announcement(b.tags);
    if (a_node != b_node) return a_node;
    return a.created_at > b.created_at;
  });
  if (events.size() > kMaxHandled) events.resize(kMaxHandled);
  return events;
}

// An empty query 1799 seconds ago still holds the retry back; at 1800 it may go.
bool should_retry_without_window(bool answered, std::uint32_t nodes, std::optional<p2p::Duration> since_empty) {
  return answered && nodes == 0 && (!since_empty || *since_empty >= std::chrono::seconds(1800));
}

p2p::Task<QueryOutcome> stream_announcements(NostrClientPtr client, std::vector<std::string> node_relays,
                                             DiscoveryContext context, bool no_window) {
  const auto start = context.state.timers->now();
  while (true) {
    const auto connected = node_relay_urls(*client, node_relays, true);
    if (connected.size() >= kRelaysEnough) break;
    // Fewer than three connected relays never end the wait early, so a client with two node relays
    // spends the full 8 seconds and then goes on with whichever are connected.
    if (context.state.timers->now() - start >= kRelayWait) {
      if (!connected.empty()) break;
      spdlog::info("[NOSTR] Ningún relay de los nodos conectado: la consulta de anuncios no ha podido salir");
      co_return QueryOutcome{};
    }
    auto pause = context.state.timers->sleep(kRelayPoll);
    co_await std::move(pause);
  }
  const auto targets = node_relay_urls(*client, node_relays, false);
  // Read after the wait, so the window does not lose those seconds, and shared by filter and
  // selection so that both work from the same moment.
  const auto now = context.unix_now();
  auto streaming =
      client->stream_events(announcement_filter_window(no_window, now), targets, no_window ? 30s : 15s);
  auto gathered = co_await std::move(streaming);
  if (!gathered) co_return QueryOutcome{};
  // Without the window an empty list counts as no answer. With it, an empty list goes on to the
  // handling and counts as answered, which the retry needs.
  if (no_window && gathered->empty()) {
    spdlog::info("[NOSTR] La consulta sin ventana no trajo nada: los relays no contestaron");
    co_return QueryOutcome{};
  }
  auto handling = handle_queried_announcements(select_announcements(std::move(*gathered), no_window, now), context);
  const auto nodes = co_await std::move(handling);
  co_return QueryOutcome{true, nodes};
}

}  // namespace corvetail::app::nostr
