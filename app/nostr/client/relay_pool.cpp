/*
 * Runs the connections to a set of Nostr relays on one libwebsockets service thread and offers the
 * results to tasks as futures. RelayPool forwards calls to Core, which changes its state under the
 * mutex and posts the sending to the service thread; there, callback turns socket events into
 * further changes of that state. Live subscriptions deliver through the NotificationStream, while
 * a query or publication gathers answers in a shared record that its future polls. These records
 * are entered before the requests are posted, because answers are matched against them.
 */
#include "app/nostr/client/relay_pool.hpp"

#include <libwebsockets.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/nostr/client/notification_stream.hpp"
#include "app/nostr/client/relay_url.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::nostr {
namespace {

// The locking rule of this file: `Core::mutex` guards every field marked "shared" below; the
// service thread alone touches the fields marked "service". Wakers are woken under the mutex
// (a wake only posts the waiting task), and no lock is held while libwebsockets is called.

constexpr std::size_t kSeenIdsKept = 8192;

// Eight random bytes give 16 hex digits. Queries and live subscriptions draw ids from here, and
// on_event tells them apart by id alone, so a collision would send events to the wrong one.
std::string random_subscription_id() {
  std::array<std::uint8_t, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return hex_encode(bytes);
}

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

struct Relay;
class Core;

/// A retry timer of libwebsockets' scheduler, which hands back only the list node (the first
/// member, so the timer is found from it).
struct RetryTimer {
  lws_sorted_usec_list_t node{};
  Relay* relay = nullptr;
  Core* core = nullptr;
};
// Only in a standard-layout type may a pointer to the first member be cast back to the whole
// object, as on_retry does.
static_assert(std::is_standard_layout_v<RetryTimer>);

// One relay's address and connection state. Core holds relays by unique_ptr and does not remove
// them, so the raw Relay pointers kept in queries, publications, posted actions and libwebsockets'
// user data stay valid as long as Core does.
struct Relay {
  std::string url;
  RelayUrl address;
  RelayStatus status = RelayStatus::Initialized;  // shared
  // service:
  lws* wsi = nullptr;
  // Messages waiting to be written, oldest first; on_writeable takes one per callback.
  std::deque<std::string> outbox;
  // The pieces received so far of a message that is not yet complete.
  std::string inbound;
  std::uint64_t oversized = 0;  // connections dropped for a message past the cap
  RetryTimer retry;
  // True from the scheduling of a retry until its timer fires.
  bool retry_pending = false;
  // The wait before the next retry: on_lost doubles it up to last_retry, and a whole message
  // received sets it back to first_retry.
  p2p::Duration pause{};
};

/// One stored-events query.
struct Query {
  NostrFilter filter;
  std::set<Relay*> streaming;  // shared: relays that have not yet said they sent everything
  std::map<std::string, NostrEvent> events;  // shared, by id
  bool done = false;                          // shared
  p2p::WakerSlot waiter;                      // shared
};

/// One publication waiting for acknowledgements.
struct Publication {
  std::string event_id;
  std::set<Relay*> waiting;  // shared
  PublishOutcome outcome;    // shared
  // Set when nothing could be sent; the future then fails with this text instead of returning the
  // outcome.
  std::optional<std::string> failure;  // shared
  bool done = false;                   // shared
  p2p::WakerSlot waiter;               // shared
};

// Holds the pool's state and owns the service thread. RelayPool and the futures share it, so it
// can outlive the pool. The thread and the posted actions use a plain `this`, which is why stop
// has to join the thread before the last owner lets go.
class Core {
 public:
  Core(NostrKeys keys, RelayPoolOptions options)
      : keys_(std::move(keys)), options_(std::move(options)),
        stream_(std::make_shared<NotificationStream>(options_.notification_capacity)) {}

  bool start();
  void stop();

  const NostrKeys& keys() const { return keys_; }
  const RelayPoolOptions& options() const { return options_; }
  std::shared_ptr<NotificationStream> stream() const { return stream_; }

  Result<void> add_relay(std::string_view url);
  void connect();
  std::vector<std::string> relay_urls() const;
  Result<RelayStatus> relay_status(std::string_view url) const;
  Result<std::string> subscribe(NostrFilter filter);
  /// Starts the query; none of `urls` in the pool fails it.
  Result<std::shared_ptr<Query>> start_query(NostrFilter filter, const std::vector<std::string>* urls);
  /// Ends the query where it stands and closes it on the relays still streaming.
  void finish_query(const std::shared_ptr<Query>& query);
  std::shared_ptr<Publication> start_publication(NostrEvent event);
  void finish_publication(const std::shared_ptr<Publication>& publication);

  mutable std::mutex mutex;

  // Called by libwebsockets on the service thread.
  static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);

 private:
  /// Runs `action` on the service thread; dropped once stopped.
  void post(std::function<void()> action);
  void run_actions();
  void open(Relay& relay);
  void send(Relay& relay, std::string text);
  void on_established(Relay& relay, lws* wsi);
  /// One piece of a message; -1 drops the connection.
  int on_receive(Relay& relay, lws* wsi, const char* data, std::size_t length);
  void on_frame(Relay& relay, const std::string& frame);
  void on_event(Relay& relay, relay_message::Event message);
  void on_stored_end(Relay& relay, const std::string& subscription);
  void on_ok(Relay& relay, const relay_message::Ok& ok);
  int on_writeable(Relay& relay);
  void on_lost(Relay& relay);
  static void on_retry(lws_sorted_usec_list_t* node);
  /// Under the mutex: the relay no longer streams for `query`; completes it when none does.
  void relay_done_with(Query& query, Relay* relay);
  void relay_answered(Publication& publication, Relay* relay, bool accepted);
  bool first_sighting(const std::string& id);

  NostrKeys keys_;
  RelayPoolOptions options_;
  std::shared_ptr<NotificationStream> stream_;
  // Made by start and destroyed by the service thread as it ends. The pointer is not reset then,
  // so stopping_ has to be checked before it is used from another thread.
  lws_context* context_ = nullptr;
  std::thread thread_;
  bool stopping_ = false;                                  // shared
  std::vector<std::function<void()>> actions_;             // shared
  std::vector<std::unique_ptr<Relay>> relays_;             // shared (the list; see Relay)
  // Entries stay for the life of Core, and on_established sends them all again on each new
  // connection.
  std::map<std::string, std::vector<NostrFilter>> live_;   // shared: subscription -> filters
  std::map<std::string, std::shared_ptr<Query>> queries_;  // shared: subscription -> query
  std::map<std::string, std::shared_ptr<Publication>> publications_;  // shared: event id ->
  // Holds the same ids as seen_order_, which keeps them by age so that the oldest can be
  // forgotten.
  std::set<std::string> seen_;                              // shared
  std::deque<std::string> seen_order_;                      // shared
};

const lws_protocols kProtocols[] = {
    {"corvetail-nostr", &Core::callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void log_from_lws(int level, const char* line) {
  std::string_view text(line);
  while (text.ends_with('\n')) text.remove_suffix(1);
  // start enables errors and warnings only, so it is the warnings that reach the trace branch.
  if (level & LLL_ERR) {
    spdlog::debug("[NOSTR] websocket error: {}", text);
  } else {
    spdlog::trace("[NOSTR] websocket: {}", text);
  }
}

/// The client TLS context of every pool's websocket context: the system's certificate store and
/// the peer verified (libwebsockets checks the host name on each connection). Made once and kept
/// for the process: the one libwebsockets 4.1 makes for a context is freed through an OpenSSL
/// ex-data index that each later context's SSL set-up replaces, so with two pools alive the first
/// pool's SSL_CTX, and every certificate of the store it loaded, would never be freed.
SSL_CTX* client_tls_context() {
  static SSL_CTX* const shared = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) return made;
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    // A failure here is logged and the context is still returned, so that relays without TLS can
    // be used.
    if (SSL_CTX_set_default_verify_paths(made) != 1) {
      spdlog::error("[NOSTR] the system's certificate store could not be loaded: no wss relay can be verified");
    }
    return made;
  }();
  return shared;
}

bool Core::start() {
  static std::once_flag logging;
  // The log level belongs to the whole process, not to one context, so a single call serves every
  // pool.
  std::call_once(logging, [] { lws_set_log_level(LLL_ERR | LLL_WARN, log_from_lws); });
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN;
  info.protocols = kProtocols;
  // Without it libwebsockets gives the context no client TLS at all.
  info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
  info.provided_client_ssl_ctx = client_tls_context();
  // callback finds its way back to this Core through the context's user pointer.
  info.user = this;
  context_ = lws_create_context(&info);
  if (context_ == nullptr) return false;
  thread_ = std::thread([this] {
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (stopping_) break;
      }
      // Sleeps until a socket or timer needs service or lws_cancel_service wakes it. post and stop
      // depend on that wake: without it a new action or the stopping flag could go unnoticed until
      // some relay sends something.
      lws_service(context_, 0);
    }
    lws_context_destroy(context_);
  });
  return true;
}

// Ends queries and publications with what they have gathered, then the thread, then the stream. It
// joins the service thread and so must not be called from it. A second call returns at once.
void Core::stop() {
  {
    std::lock_guard lock(mutex);
    if (stopping_) return;
    stopping_ = true;
    for (auto& [id, query] : queries_) {
      query->done = true;
      query->waiter.wake();
    }
    queries_.clear();
    for (auto& [id, publication] : publications_) {
      publication->done = true;
      publication->waiter.wake();
    }
    publications_.clear();
    // Set before the context goes down: connections closed during the teardown reach on_lost,
    // which returns early on this status instead of scheduling a retry on a dying context.
    for (auto& relay : relays_) relay->status = RelayStatus::Terminated;
    if (context_ != nullptr) lws_cancel_service(context_);
  }
  // Joined with the mutex released, since the service thread takes it on every turn of its loop
  // and could otherwise never finish.
  if (thread_.joinable()) thread_.join();
  // Pushed after the join, when the service thread can add nothing more, so Shutdown comes after
  // every relay notification.
  stream_->push(notification::Shutdown{});
  stream_->close();
}

void Core::post(std::function<void()> action) {
  // Under the lock the context is alive: the service thread destroys it only after `stop`
  // has set `stopping_`, which it does under the same lock.
  std::lock_guard lock(mutex);
  if (stopping_ || context_ == nullptr) return;
  actions_.push_back(std::move(action));
  lws_cancel_service(context_);
}

// Takes the whole list under the lock and runs it without, since the actions lock the same
// non-recursive mutex themselves. Several wakes may merge into one, which is harmless because one
// run empties the list. An action posted meanwhile waits for the next run.
void Core::run_actions() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(mutex);
    actions.swap(actions_);
  }
  for (auto& action : actions) action();
}

Result<void> Core::add_relay(std::string_view url) {
  auto address = parse_relay_url(url);
  if (!address) return tl::unexpected(address.error());
  std::lock_guard lock(mutex);
  for (const auto& relay : relays_) {
    // URLs are compared as exact text here, in relay_status and in start_query, so a caller has to
    // repeat the spelling it added.
    if (relay->url == url) return fail("relay already added");
  }
  auto relay = std::make_unique<Relay>();
  relay->url = std::string(url);
  relay->address = std::move(*address);
  // These pointers hold because the Relay lives on the heap: moving the unique_ptr into relays_,
  // or growing that vector, does not move the Relay.
  relay->retry.relay = relay.get();
  relay->retry.core = this;
  relay->pause = options_.first_retry;
  relays_.push_back(std::move(relay));
  return {};
}

// Opens only relays still Initialized, and marks them Pending under the lock so that a second
// connect does not open them twice. A relay added later waits for the next connect; a lost one
// comes back through its own retry timer.
void Core::connect() {
  post([this] {
    std::vector<Relay*> idle;
    {
      std::lock_guard lock(mutex);
      for (auto& relay : relays_) {
        if (relay->status == RelayStatus::Initialized) {
          relay->status = RelayStatus::Pending;
          idle.push_back(relay.get());
        }
      }
    }
    for (auto* relay : idle) open(*relay);
  });
}

std::vector<std::string> Core::relay_urls() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> urls;
  for (const auto& relay : relays_) urls.push_back(relay->url);
  return urls;
}

Result<RelayStatus> Core::relay_status(std::string_view url) const {
  std::lock_guard lock(mutex);
  for (const auto& relay : relays_) {
    if (relay->url == url) return relay->status;
  }
  return fail("no relay with that URL");
}

// Returns the id at once, connected relays or not; a relay that connects later gets the request
// from on_established.
Result<std::string> Core::subscribe(NostrFilter filter) {
  auto id = random_subscription_id();
  {
    std::lock_guard lock(mutex);
    if (stopping_) return fail("the client has ended");
    // Entered before the request is posted, as on_event drops events of an unknown subscription. A
    // relay that connects in between may get the request twice, which is harmless: in NIP-01 a REQ
    // with a known id replaces the earlier one.
    live_[id] = {filter};
  }
  post([this, id, filter] {
    std::vector<Relay*> connected;
    {
      std::lock_guard lock(mutex);
      for (auto& relay : relays_) {
        if (relay->status == RelayStatus::Connected) connected.push_back(relay.get());
      }
    }
    for (auto* relay : connected) send(*relay, req_message(id, {filter}));
  });
  return id;
}

// A null `urls` means every relay in the pool; the pointer is not kept after the call. Of relays A
// (connected) and B (not), a query naming both goes to A alone, one naming only B succeeds at once
// with no events, and one naming only an unknown C fails.
Result<std::shared_ptr<Query>> Core::start_query(NostrFilter filter, const std::vector<std::string>* urls) {
  auto query = std::make_shared<Query>();
  query->filter = filter;
  const auto id = random_subscription_id();
  std::vector<Relay*> targets;
  {
    std::lock_guard lock(mutex);
    if (stopping_) return fail("the client has ended");
    bool named = urls == nullptr;
    for (auto& relay : relays_) {
      if (urls != nullptr && std::find(urls->begin(), urls->end(), relay->url) == urls->end()) continue;
      named = true;
      if (relay->status == RelayStatus::Connected) {
        targets.push_back(relay.get());
      } else {
        spdlog::error("[NOSTR] Failed to stream events. relay={} error=relay not connected", relay->url);
      }
    }
    if (!named) return fail("none of the relays is in the client");
    query->streaming.insert(targets.begin(), targets.end());
    if (targets.empty()) {
      query->done = true;
      return query;
    }
    // Registered before the post, so that even the quickest reply finds its query.
    queries_[id] = query;
  }
  post([this, id, filter, targets] {
    for (auto* relay : targets) send(*relay, req_message(id, {filter}));
  });
  return query;
}

// Called from the future when it completes or is destroyed early. The list of closes is built
// under the lock and posted after it, because post takes the same mutex. Once the query is out of
// queries_, later events for it are dropped, and a repeated call finds nothing to close.
void Core::finish_query(const std::shared_ptr<Query>& query) {
  std::vector<std::pair<Relay*, std::string>> closes;
  {
    std::lock_guard lock(mutex);
    query->done = true;
    for (auto at = queries_.begin(); at != queries_.end();) {
      if (at->second != query) {
        ++at;
        continue;
      }
      for (auto* relay : query->streaming) closes.emplace_back(relay, at->first);
      at = queries_.erase(at);
    }
    query->streaming.clear();
  }
  if (closes.empty()) return;
  post([this, closes] {
    for (const auto& [relay, id] : closes) send(*relay, close_message(id));
  });
}

// Sends to the relays connected at this moment; one that connects later does not get the event.
// With no such relay, or after stop, the publication comes back already done with a failure text,
// and its future reports it at the first poll.
std::shared_ptr<Publication> Core::start_publication(NostrEvent event) {
  auto publication = std::make_shared<Publication>();
  publication->event_id = event.id;
  publication->outcome.event_id = event.id;
  std::vector<Relay*> targets;
  {
    std::lock_guard lock(mutex);
    for (auto& relay : relays_) {
      if (relay->status == RelayStatus::Connected) targets.push_back(relay.get());
    }
    // The live albums show a failed publication to the person who shared one: Spanish.
    if (stopping_ || targets.empty()) {
      publication->failure = stopping_ ? "el cliente de Nostr ya se cerró" : "no hay ningún relay de Nostr conectado";
      publication->done = true;
      return publication;
    }
    publication->waiting.insert(targets.begin(), targets.end());
    // In place before the event is posted, so that on_ok can match an early acknowledgement by
    // event id.
    publications_[event.id] = publication;
  }
  post([this, text = event_message(event), targets] {
    for (auto* relay : targets) send(*relay, text);
  });
  return publication;
}

void Core::finish_publication(const std::shared_ptr<Publication>& publication) {
  std::lock_guard lock(mutex);
  // A relay that has not answered by now counts as a rejection.
  for (auto* relay : publication->waiting) publication->outcome.rejected.push_back(relay->url);
  publication->waiting.clear();
  publication->done = true;
  const auto at = publications_.find(publication->event_id);
  // The same event may have been sent again, putting a newer publication under this id; comparing
  // the pointers leaves that one in place.
  if (at != publications_.end() && at->second == publication) publications_.erase(at);
}

// Starts one connection attempt, on the service thread, from connect or from a retry. The outcome
// arrives later through callback, as on_established or on_lost.
void Core::open(Relay& relay) {
  {
    std::lock_guard lock(mutex);
    if (stopping_) return;
    relay.status = RelayStatus::Connecting;
  }
  lws_client_connect_info info{};
  info.context = context_;
  info.address = relay.address.host.c_str();
  info.port = relay.address.port;
  info.path = relay.address.path.c_str();
  info.host = relay.address.host.c_str();
  info.origin = relay.address.host.c_str();
  // None of the flags that relax certificate checks is added, so the verification set up in
  // client_tls_context applies.
  info.ssl_connection = relay.address.tls ? LCCSCF_USE_SSL : 0;
  info.local_protocol_name = kProtocols[0].name;
  // callback gets the relay of each socket event from this pointer.
  info.opaque_user_data = &relay;
  // libwebsockets stores the connection handle here itself, before the connection is established.
  info.pwsi = &relay.wsi;
  // An immediate failure can also have been reported through the error callback already;
  // retry_pending keeps the two from scheduling two retries.
  if (lws_client_connect_via_info(&info) == nullptr) on_lost(relay);
}

// Queues text for the service thread to write once the socket is writeable. Without a connection
// the text is dropped; live subscriptions survive that, as on_established sends them again.
void Core::send(Relay& relay, std::string text) {
  if (relay.wsi == nullptr) return;
  relay.outbox.push_back(std::move(text));
  lws_callback_on_writable(relay.wsi);
}

void Core::on_established(Relay& relay, lws* wsi) {
  relay.wsi = wsi;
  std::vector<std::string> requests;
  {
    std::lock_guard lock(mutex);
    relay.status = RelayStatus::Connected;
    // Read under the same lock that sets Connected: a subscription entered before this point is
    // sent from here, and one entered after it finds the relay connected in its own action.
    for (const auto& [id, filters] : live_) requests.push_back(req_message(id, filters));
  }
  for (auto& request : requests) send(relay, std::move(request));
}

// Writes one message per callback and asks for another callback while more are waiting, since
// libwebsockets expects a single write each time.
int Core::on_writeable(Relay& relay) {
  if (relay.outbox.empty()) return 0;
  // lws_write puts the frame header into the LWS_PRE bytes before the payload, so they must be
  // there but are not counted: a text of 20 bytes makes a buffer of LWS_PRE + 20 and a length of
  // 20.
  std::string frame(LWS_PRE, '\0');
  frame += relay.outbox.front();
  relay.outbox.pop_front();
  const auto length = frame.size() - LWS_PRE;
  auto* payload = reinterpret_cast<unsigned char*>(frame.data()) + LWS_PRE;
  // Returning -1 has libwebsockets close the connection, which leads to on_lost.
  if (lws_write(relay.wsi, payload, length, LWS_WRITE_TEXT) < static_cast<int>(length)) return -1;
  if (!relay.outbox.empty()) lws_callback_on_writable(relay.wsi);
  return 0;
}

// Handles a failed attempt and a dropped connection alike. Queries stop waiting for this relay and
// publications count it as a rejection, so neither has to run to its time limit because of it;
// then a retry is scheduled.
void Core::on_lost(Relay& relay) {
  relay.wsi = nullptr;
  // Texts and half messages of the old connection must not leak into the next one.
  relay.outbox.clear();
  relay.inbound.clear();
  {
    std::lock_guard lock(mutex);
    if (relay.status == RelayStatus::Terminated) return;
    relay.status = RelayStatus::Disconnected;
    for (auto& [id, query] : queries_) relay_done_with(*query, &relay);
    for (auto& [id, publication] : publications_) relay_answered(*publication, &relay, false);
    if (stopping_) return;
  }
  // One loss can be reported twice; the second report must neither add a timer nor double the
  // pause again.
  if (relay.retry_pending) return;
  relay.retry_pending = true;
  const auto pause = relay.pause;
  // The current pause is used and the next one prepared: with first_retry 10 s and last_retry 60
  // s, losses in a row wait 10, 20, 40, 60 and again 60 seconds.
  relay.pause = std::min(options_.last_retry, 2 * relay.pause);
  lws_sul_schedule(context_, 0, &relay.retry.node, &Core::on_retry,
                   std::chrono::duration_cast<std::chrono::microseconds>(pause).count());
}

void Core::on_retry(lws_sorted_usec_list_t* node) {
  auto* timer = reinterpret_cast<RetryTimer*>(node);
  // Cleared before open, which may fail on the spot and then has to be able to schedule the next
  // retry.
  timer->relay->retry_pending = false;
  timer->core->open(*timer->relay);
}

// Only a relay still in the set can bring the query closer to its end. With {A, B} streaming, the
// end from A leaves {B}, a second end from A changes nothing, and the end from B completes the
// query and wakes its future.
void Core::relay_done_with(Query& query, Relay* relay) {
  if (query.streaming.erase(relay) == 0 || !query.streaming.empty()) return;
  query.done = true;
  query.waiter.wake();
}

// Called under the mutex. A relay's first answer counts and later ones are ignored. The
// publication waits for every relay, not for the first acceptance: if A accepts and B is lost, it
// is done with accepted [A] and rejected [B].
void Core::relay_answered(Publication& publication, Relay* relay, bool accepted) {
  if (publication.waiting.erase(relay) == 0) return;
  (accepted ? publication.outcome.accepted : publication.outcome.rejected).push_back(relay->url);
  if (!publication.waiting.empty()) return;
  publication.done = true;
  publication.waiter.wake();
}

// Called under the mutex. True the first time an id is seen; the set and the queue change
// together. The 8193rd new id pushes out the oldest, which would count as new if it came again.
bool Core::first_sighting(const std::string& id) {
  if (!seen_.insert(id).second) return false;
  seen_order_.push_back(id);
  if (seen_order_.size() > kSeenIdsKept) {
    seen_.erase(seen_order_.front());
    seen_order_.pop_front();
  }
  return true;
}

int Core::on_receive(Relay& relay, lws* wsi, const char* data, std::size_t length) {
  // Checked before the piece is appended, so the buffer does not grow past the cap. With 900 bytes
  // held and a cap of 1000, a piece of 100 still fits and one of 101 does not.
  if (relay.inbound.size() + length > kMaxRelayMessageBytes) {
    // Past the cap the rest is not waited for: a relay could otherwise send one message that
    // never ends and fill the node's memory. It comes back after its pause, which keeps
    // doubling, as it delivered nothing.
    ++relay.oversized;
    spdlog::warn("[NOSTR] {} sent a message longer than {} bytes: connection dropped ({} so far)", relay.url,
                 kMaxRelayMessageBytes, relay.oversized);
    // Swapping with an empty string gives the memory back, which clear need not do.
    std::string().swap(relay.inbound);
    return -1;
  }
  relay.inbound.append(data, length);
  // A message can be split into several frames and a frame into several callbacks; it is whole
  // only when this is the final fragment and none of its payload is left to come.
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0) return 0;
  const std::string frame = std::move(relay.inbound);
  relay.inbound.clear();
  // A relay that delivers a whole message is in good standing again: its next loss is retried soon.
  relay.pause = options_.first_retry;
  on_frame(relay, frame);
  return 0;
}

// Sorts a whole message to its handler. Events take their own path, as they reach the stream only
// after the checks in on_event; the other messages update the pool's state and are then also
// passed to the reader.
void Core::on_frame(Relay& relay, const std::string& frame) {
  auto message = parse_relay_message(frame);
  if (!message) {
    spdlog::debug("[NOSTR] {} sent a message that is not NIP-01: {}", relay.url, message.error().message);
    return;
  }
  if (auto* event = std::get_if<relay_message::Event>(&*message)) return on_event(relay, std::move(*event));
  if (auto* end = std::get_if<relay_message::EndOfStored>(&*message)) on_stored_end(relay, end->subscription);
  // A relay that closes or refuses a query will send nothing more for it, so this counts like the
  // end of its stored events.
  if (auto* closed = std::get_if<relay_message::Closed>(&*message)) on_stored_end(relay, closed->subscription);
  if (auto* ok = std::get_if<relay_message::Ok>(&*message)) on_ok(relay, *ok);
  // Has to come last: the pointers taken above point into `message`, which is moved from here.
  stream_->push(notification::Message{relay.url, std::move(*message)});
}

void Core::on_event(Relay& relay, relay_message::Event message) {
  // The check every event passes before anyone sees it: a relay is not trusted with them.
  if (!verify_event(message.event)) {
    spdlog::debug("[NOSTR] {} sent an event whose id or signature does not verify: dropped", relay.url);
    return;
  }
  std::lock_guard lock(mutex);
  if (auto query = queries_.find(message.subscription); query != queries_.end()) {
    // The relay may send events that were not asked for, so the filter is applied again here.
    if (filter_matches(query->second->filter, message.event)) {
      // emplace keeps the first copy when several relays send the same event, so a query returns
      // each id once.
      query->second->events.emplace(message.event.id, std::move(message.event));
    }
    return;
  }
  const auto live = live_.find(message.subscription);
  if (live == live_.end()) return;
  const bool wanted = std::any_of(live->second.begin(), live->second.end(),
                                  [&](const NostrFilter& filter) { return filter_matches(filter, message.event); });
  // The order matters: an unwanted event must not use up its id, or a later wanted delivery would
  // be taken for a repeat. Seen ids are shared by all live subscriptions, so an event that fits
  // two of them is delivered once, under the first to receive it.
  if (!wanted || !first_sighting(message.event.id)) return;
  // The stream's mutex is taken inside Core's. That cannot deadlock, as the stream does not call
  // back into Core.
  stream_->push(notification::Event{relay.url, std::move(message.subscription), std::move(message.event)});
}

void Core::on_stored_end(Relay& relay, const std::string& subscription) {
  std::lock_guard lock(mutex);
  const auto query = queries_.find(subscription);
  if (query != queries_.end()) relay_done_with(*query->second, &relay);
}

void Core::on_ok(Relay& relay, const relay_message::Ok& ok) {
  std::lock_guard lock(mutex);
  const auto publication = publications_.find(ok.event_id);
  if (publication != publications_.end()) relay_answered(*publication->second, &relay, ok.accepted);
}

// The one entry from libwebsockets into Core. `relay` is null for events that belong to no relay
// connection, such as the wake from lws_cancel_service, hence the checks.
int Core::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length) {
  auto* core = static_cast<Core*>(lws_context_user(lws_get_context(wsi)));
  auto* relay = static_cast<Relay*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    // Raised on the service thread after lws_cancel_service: this is how posted actions get to run
    // there.
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
      core->run_actions();
      return 0;
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
      if (relay) core->on_established(*relay, wsi);
      return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE:
      return relay ? core->on_receive(*relay, wsi, static_cast<const char*>(in), length) : 0;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
      return relay ? core->on_writeable(*relay) : 0;
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLIENT_CLOSED:
      if (relay) core->on_lost(*relay);
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, length);
  }
}

/// The future of a query: its events once every relay ended its stream, or at the limit.
class QueryFuture final : public p2p::Future<Result<std::vector<NostrEvent>>> {
 public:
  QueryFuture(std::shared_ptr<Core> core, Result<std::shared_ptr<Query>> query, std::unique_ptr<p2p::Sleep> limit)
      : core_(std::move(core)), query_(std::move(query)), limit_(std::move(limit)) {}
  // A future dropped before it is ready ends its query here, so that the relays are told to stop
  // and queries_ lets go of it. After completion the pointer is null and there is nothing to do.
  ~QueryFuture() override {
    if (query_ && *query_) core_->finish_query(*query_);
  }

  // Ready at once with the error if the query could not start. At the time limit it succeeds with
  // the events that came so far. Must not be polled again once it has given its events, as query_
  // is null by then.
  p2p::Poll<Result<std::vector<NostrEvent>>> poll(p2p::Context& cx) override {
    if (!query_) return Result<std::vector<NostrEvent>>(tl::unexpected(query_.error()));
    auto& query = **query_;
    // Polled on each call, and outside the lock, so that the timer too can wake the task.
    const bool expired = limit_->poll(cx).is_ready();
    {
      std::lock_guard lock(core_->mutex);
      // `done` is tested and the waker registered under one lock, so a relay that finishes in
      // between cannot go unnoticed.
      if (!query.done && !expired) {
        query.waiter.register_waker(cx);
        return p2p::pending;
      }
    }
    core_->finish_query(*query_);
    std::vector<NostrEvent> events;
    {
      std::lock_guard lock(core_->mutex);
      // The map is ordered by id, so the events come out in id order, not by time.
      for (auto& [id, event] : query.events) events.push_back(std::move(event));
      query.events.clear();
    }
    query_ = Result<std::shared_ptr<Query>>(nullptr);
    return Result<std::vector<NostrEvent>>(std::move(events));
  }

 private:
  std::shared_ptr<Core> core_;
  Result<std::shared_ptr<Query>> query_;
  std::unique_ptr<p2p::Sleep> limit_;
};

// The future of a publication: ready when every relay asked has answered or been lost, or at the
// time limit. Dropping it early stops the waiting but does not recall an event already sent.
class PublicationFuture final : public p2p::Future<Result<PublishOutcome>> {
 public:
  PublicationFuture(std::shared_ptr<Core> core, std::shared_ptr<Publication> publication,
                    std::unique_ptr<p2p::Sleep> limit)
      : core_(std::move(core)), publication_(std::move(publication)), limit_(std::move(limit)) {}
  ~PublicationFuture() override {
    if (publication_) core_->finish_publication(publication_);
  }

  p2p::Poll<Result<PublishOutcome>> poll(p2p::Context& cx) override {
    const bool expired = limit_->poll(cx).is_ready();
    {
      std::lock_guard lock(core_->mutex);
      if (!publication_->done && !expired) {
        publication_->waiter.register_waker(cx);
        return p2p::pending;
      }
    }
    core_->finish_publication(publication_);
    // Leaves publication_ null, so the destructor does not finish it a second time; the future
    // must not be polled after this.
    auto publication = std::move(publication_);
    if (publication->failure) return Result<PublishOutcome>(fail(*publication->failure));
    return Result<PublishOutcome>(std::move(publication->outcome));
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<Publication> publication_;
  std::unique_ptr<p2p::Sleep> limit_;
};

// The NostrClient face of Core. Futures it hands out share Core and may outlive the pool; after
// stop they still resolve, with whatever was gathered.
class RelayPool final : public NostrClient {
 public:
  explicit RelayPool(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~RelayPool() override { core_->stop(); }

  const XOnlyKey& public_key() const override { return core_->keys().public_key(); }
  Result<void> add_relay(std::string_view url) override { return core_->add_relay(url); }
  void connect() override { core_->connect(); }
  std::vector<std::string> relay_urls() const override { return core_->relay_urls(); }
  Result<RelayStatus> relay_status(std::string_view url) const override { return core_->relay_status(url); }
  Result<std::string> subscribe(NostrFilter filter) override { return core_->subscribe(std::move(filter)); }
  p2p::BoxFuture<Result<RelayNotification>> next_notification() override { return next_of(core_->stream()); }

  p2p::BoxFuture<Result<std::vector<NostrEvent>>> stream_events(NostrFilter filter, std::vector<std::string> relays,
                                                                p2p::Duration limit) override {
    // The query starts with this call, not at the first poll of the future. `relays` is read
    // before start_query returns, so passing the address of a parameter is enough.
    auto query = core_->start_query(std::move(filter), &relays);
    return std::make_unique<QueryFuture>(core_, std::move(query), core_->options().timers->sleep(limit));
  }
  p2p::BoxFuture<Result<std::vector<NostrEvent>>> fetch_events(NostrFilter filter, p2p::Duration limit) override {
    auto query = core_->start_query(std::move(filter), nullptr);
    return std::make_unique<QueryFuture>(core_, std::move(query), core_->options().timers->sleep(limit));
  }
  p2p::BoxFuture<Result<PublishOutcome>> send_event(NostrEvent event) override {
    auto publication = core_->start_publication(std::move(event));
    return std::make_unique<PublicationFuture>(core_, std::move(publication),
                                               core_->options().timers->sleep(core_->options().acknowledgement_wait));
  }
  p2p::BoxFuture<Result<PublishOutcome>> sign_and_send(UnsignedEvent draft) override {
    // Signed with the pool's own keys and the current time, then published like an event that came
    // already signed.
    return send_event(sign_event(draft, core_->keys(), unix_now()));
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::string_view relay_status_text(RelayStatus status) {
  switch (status) {
    case RelayStatus::Initialized:
      return "Initialized";
    case RelayStatus::Pending:
      return "Pending";
    case RelayStatus::Connecting:
      return "Connecting";
    case RelayStatus::Connected:
      return "Connected";
    case RelayStatus::Disconnected:
      return "Disconnected";
    case RelayStatus::Terminated:
      return "Terminated";
  }
  // Reached only by a value outside the enumerators. Having no default case lets a compiler warn
  // when a new status is missing above.
  return "Terminated";
}

NostrClientPtr make_relay_pool(NostrKeys keys, RelayPoolOptions options) {
  auto core = std::make_shared<Core>(std::move(keys), std::move(options));
  // The pool is returned even so: posted actions are dropped, relays stay Initialized,
  // publications fail for want of a connected relay, and queries to relays in the pool end at once
  // without events.
  if (!core->start()) spdlog::error("[NOSTR] the WebSocket context could not be made: no relay will connect");
  return std::make_shared<RelayPool>(std::move(core));
}

}  // namespace corvetail::app::nostr
