#pragma once
// The server of history pages ("/crvt3/sync/1.0.0"). The swarm event handling calls
// `serve_history_request` on the network task for every inbound request: it classifies the
// asker, admits or refuses it with the page limiter (a refused request is never answered), and
// queues an admitted one behind the node's preparation permit. The page is prepared there, off
// the network task, and handed to `PageAnswerSink::answer`, which takes it back to the loop.
//
//   serve_history_request(serving, facts, {peer, request, metered, now_unix}, sink);
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/history/history_page.hpp"
#include "core/history/preparation_permit.hpp"
#include "core/history/serve_limiter.hpp"
#include "core/recon/recon_id_memo.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// What the servers share for the life of the process.
struct HistoryServeState {
  ServeLimiters limiters;
  std::shared_ptr<PreparationPermit> permit;
  SqliteStorePtr store;
  std::shared_ptr<p2p::TimerSource> timers;
  /// The account's key pair: own rows of a private chat are re-sealed with it for an own
  /// device. None: those rows are left out.
  std::shared_ptr<const p2p::Keypair> identity;
  /// The node's book of each group's people, whose waiting withdrawals its pages pass on;
  /// empty: the store's own proof alone.
  MemberBook members;
  /// The reconciliation ids hashed for each device's latest session, so that its later rounds hash nothing again.
  std::shared_ptr<ReconIdMemo> recon_ids = std::make_shared<ReconIdMemo>();
};

struct InboundPageRequest {
  p2p::PeerId requester;
  HistorySyncRequest request;
  bool metered = false;
  std::uint64_t now_unix = 0;
};

/// Where an admitted page goes. `waiting` tells whether the requester still waits (its side
/// of the stream is open); `answer` takes the page to the requester.
struct PageAnswerSink {
  std::function<bool()> waiting;
  std::function<void(HistorySyncResponse)> answer;
};

/// Never blocks; the outcome shows only as the answer, the log lines and the releases.
void serve_history_request(const HistoryServeState& serving, const RequesterFacts& facts, InboundPageRequest inbound,
                           PageAnswerSink sink);

/// The text that says why a page was refused.
std::string page_refusal_reason(const ServeRefusal& refusal, RequesterClass klass);

/// "[SYNC-SERVE] <peer> <class> <group> filas=… bytes=… en … ms cola=… forma=…".
std::string format_served_page_line(const p2p::PeerId& peer, RequesterClass klass, std::string_view group_id,
                                    std::uint64_t rows, std::uint64_t bytes, p2p::Duration preparation,
                                    p2p::Duration queue_wait, std::string_view shape);

/// Whole milliseconds, truncated.
std::uint64_t whole_ms(p2p::Duration duration);

/// An answer that took more than a second from its arrival is worth a warning.
bool served_slowly(p2p::Duration queue_wait, p2p::Duration preparation);

}  // namespace corvetail::core
