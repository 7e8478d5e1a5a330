// An inbox node: keeps, for the private chats of the programs around it, their inbox items,
// delivery records, contact slots and account index entries, under their owners' signatures.
// Programs reach it peer to peer, through the store protocol on the private network every
// program shares, and by signed HTTP requests of the same forms; both carriers take one path to
// the keeping rules (core/node/store_keeping.hpp). On a LAN the programs find it by its
// broadcast datagram and by mDNS; elsewhere they are told its address.
//
//   inbox_node [--listen ADDRESS]... [--http HOST:PORT] [--key-file FILE] [--data-dir DIR]
//              [--max-bytes N] [--known-after SECONDS] [--trace FILE] [--archive DIR]
//     defaults: /ip4/0.0.0.0/tcp/0 and /ip4/0.0.0.0/udp/0/quic-v1, HTTP on 0.0.0.0:0, a fresh
//     identity, everything kept in memory, 1 GiB, 600 s
//
// --max-bytes bounds everything kept, the empty database's pages included: a budget in which
// not even one item fits is refused at start (the error names the least one). --known-after is
// how long after its first record was kept a key must sign again for the node to know it: its
// records are then kept against any flood within a quarter of the budget shared equally among
// the addresses that wrote known keys' records, and its requests keep their connection's place.
// With --data-dir everything is kept in SQLite in that folder (mode 0700, files 0600), beside a
// 1 MiB reserve that keeps room on a full disk for the owners' deletions and renewed records,
// and a restarted node serves it again; with --trace FILE each request that carries an owner's
// signature is written there as one JSON line, {"body","carrier","method","path","pk","sig",
// "status","ts"} (body, key and signature in URL-safe base64 without padding), so that the
// signatures can be checked outside the program. With --archive DIR it also archives: each group
// envelope pushed to it, over the store protocol or as the body of "POST /push-message", is kept
// in DIR under the SHA-256 of its bytes (examples/inbox_node/envelope_archive.hpp) for 30 days,
// within a budget of its own as large as the store's (--max-bytes) shared among its pushers.
//
// Its stdout is one line per fact, for people and scripts alike:
//   peer id: <id>                           data: <folder> | data: memory
//   listening on <address>/p2p/<id>         http listening on http://<host>:<port>
//   connected: <peer> at <address>          disconnected: <peer>
//   delivery record stored: <address> (p2p|http)       item posted: <address> <id> (…)
//   item deleted: <address> <id> (…)        contact slot stored | deleted: <slot> (…)
//   index stored: <key> <version> (…)       expired: <n> records
//   answered <status> <error>: <carrier> <method> <path>     (every refusal but "not_found")
//   envelope kept | already had: <sha-256> (p2p|http)         envelope rejected: <why> (…)
//   envelope not archived: full (…)
// Logs go to stderr, their levels from SPDLOG_LEVEL. SIGINT or SIGTERM stops it.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lan_broadcast/lan_broadcast.hpp"
#include "app/startup/startup_settings.hpp"
#include "core/node/main_swarm.hpp"
#include "core/node/store_http.hpp"
#include "core/node/store_keeping.hpp"
#include "examples/inbox_node/envelope_archive.hpp"
#include "examples/inbox_node/http_listener.hpp"
#include "examples/inbox_node/requester_name.hpp"
#include "examples/key_file_identity.hpp"
#include "examples/listen_on_all.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/util/base64url.hpp"

namespace {

using namespace corvetail;
namespace wire = core::store_wire;

constexpr std::string_view kAgent = "corvetail-inbox/1";
constexpr int kEventsPerTurn = 64;
constexpr std::size_t kLanQueue = 16;
constexpr std::string_view kPushRoute = "/push-message";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct Options {
  std::vector<std::string> addresses;
  std::string http_host = "0.0.0.0";
  std::uint16_t http_port = 0;
  std::string key_file;
  std::optional<std::string> data_dir;
  std::uint64_t max_bytes = core::KeepingLimits{}.max_bytes;
  std::uint64_t known_after = core::KeepingLimits{}.known_after;
  std::string trace_file;
  std::optional<std::string> archive_dir;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: inbox_node [--listen ADDRESS]... [--http HOST:PORT] [--key-file FILE] [--data-dir DIR]\n"
               "                  [--max-bytes N] [--known-after SECONDS] [--trace FILE] [--archive DIR]\n");
  std::exit(2);
}

template <class T>
T number_or_usage(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) usage();
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (i + 1 >= argc) usage();
    const std::string value = argv[++i];
    if (argument == "--listen") {
      options.addresses.push_back(value);
    } else if (argument == "--http") {
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) usage();
      options.http_host = value.substr(0, colon);
      options.http_port = number_or_usage<std::uint16_t>(std::string_view(value).substr(colon + 1));
    } else if (argument == "--key-file") {
      options.key_file = value;
    } else if (argument == "--data-dir") {
      options.data_dir = value;
    } else if (argument == "--max-bytes") {
      options.max_bytes = number_or_usage<std::uint64_t>(value);
    } else if (argument == "--known-after") {
      options.known_after = number_or_usage<std::uint64_t>(value);
    } else if (argument == "--trace") {
      options.trace_file = value;
    } else if (argument == "--archive") {
      options.archive_dir = value;
    } else {
      usage();
    }
  }
  if (options.addresses.empty()) options.addresses = {"/ip4/0.0.0.0/tcp/0", "/ip4/0.0.0.0/udp/0/quic-v1"};
  return options;
}

/// The IPv4 addresses of the machine's interfaces, for a listener bound to all of them.
std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ip = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &ip->sin_addr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

/// The keeping service with what the node tells about it: its facts on stdout and the trace.
class InboxNode final : public examples::inbox_node::HttpHandler {
 public:
  InboxNode(core::StoreKeeper& keeper, std::string peer_id, int trace_fd,
            std::optional<examples::inbox_node::EnvelopeArchive> archive)
      : keeper_(keeper), peer_id_(std::move(peer_id)), trace_fd_(trace_fd), archive_(std::move(archive)) {}

  /// One operation from either carrier; `requester` names who asked, for its token bucket.
  wire::StoreReply serve(const wire::StoreOp& op, std::string_view carrier, const std::string& requester) {
    if (const auto* push = std::get_if<wire::Push>(&op); push && archive_) {
      if (keeper_.push_wait(requester, p2p::Clock::now())) return wire::Refused::because(wire::RefuseReason::Busy);
      return archived(push->envelope, carrier, requester);
    }
    auto served = keeper_.serve(op, requester, core::ServeTime{wall_clock(), p2p::Clock::now()});
    if (auto* hello = std::get_if<wire::HelloReply>(&served.reply)) hello->archive = archive_.has_value();
    if (served.expired > 0) say("expired: " + std::to_string(served.expired) + " records");
    if (served.change) {
      say(std::string(core::kept_change_name(served.change->kind)) + ": " + served.change->key +
          (served.change->detail.empty() ? "" : " " + served.change->detail) + " (" + std::string(carrier) + ")");
    }
    const auto* answer = std::get_if<wire::Answer>(&served.reply);
    const auto form = wire::store_op_request_form(op);
    if (answer && form) {
      if (answer->status >= 400 && answer->error != "not_found") {
        refused(answer->status, answer->error, carrier, form->method, form->path);
      }
      trace(op, *form, carrier, answer->status);
    }
    return served.reply;
  }

  std::variant<std::size_t, wire::HttpShapedAnswer> head(const app::HttpRequest& request) override {
    if (archive_ && is_push(request)) {
      const auto length = app::announced_body_length(request);
      if (!length) return json_answer(411, {{"error", "length_required"}});
      if (*length > wire::kPushEnvelopeMax) return json_answer(413, {{"error", "too_large"}});
      return *length;
    }
    auto verdict = wire::store_http_head(request.method, request.target, app::announced_body_length(request));
    if (auto* answer = std::get_if<wire::HttpShapedAnswer>(&verdict)) told(*answer, request);
    return verdict;
  }

  bool from_known_owner(const app::HttpRequest& request) override {
    const wire::Headers headers(request.headers.begin(), request.headers.end());
    const auto auth = wire::store_http_credential(headers);
    return auth && keeper_.knows_key(auth->pk);
  }

  wire::HttpShapedAnswer serve(const app::HttpRequest& request, const std::string& requester) override {
    if (archive_ && is_push(request)) return pushed_answer(request, requester);
    const wire::Headers headers(request.headers.begin(), request.headers.end());
    auto op = wire::store_http_operation(request.method, request.target, headers, as_bytes(request.body));
    if (auto* answer = std::get_if<wire::HttpShapedAnswer>(&op)) {
      told(*answer, request);
      return *answer;
    }
    const auto& operation = std::get<wire::StoreOp>(op);
    return wire::store_http_answer(serve(operation, "http", requester), operation, peer_id_);
  }

 private:
  static bool is_push(const app::HttpRequest& request) {
    return request.method == "POST" && request.target == kPushRoute;
  }

  static wire::HttpShapedAnswer json_answer(std::uint16_t status, const nlohmann::json& body) {
    const std::string text = body.dump();
    return wire::HttpShapedAnswer{status, {}, Bytes(text.begin(), text.end())};
  }

  wire::StoreReply archived(ByteView envelope, std::string_view carrier, const std::string& requester) {
    auto kept = archive_->keep(envelope, requester, wall_clock());
    if (const auto* pushed = std::get_if<wire::Pushed>(&kept.reply)) {
      const char* fact = pushed->outcome == wire::PushOutcome::Stored        ? "envelope kept: "
                         : pushed->outcome == wire::PushOutcome::AlreadyHad  ? "envelope already had: "
                         : pushed->outcome == wire::PushOutcome::NotArchived ? "envelope not archived: "
                                                                             : "envelope rejected: ";
      say(fact + kept.detail + " (" + std::string(carrier) + ")");
    }
    return kept.reply;
  }

  /// "POST /push-message": 200 for an envelope kept now or before, 422 for one refused for ever,
  /// 507 when the archive is full and 429 to a requester pushing too fast.
  wire::HttpShapedAnswer pushed_answer(const app::HttpRequest& request, const std::string& requester) {
    if (request.body.empty()) return json_answer(400, {{"error", "bad_request"}});
    if (auto wait = keeper_.push_wait(requester, p2p::Clock::now())) {
      auto answer = json_answer(429, {{"error", "rate_limited"}});
      answer.headers.push_back({"retry-after", std::to_string(*wait)});
      return answer;
    }
    const auto reply = archived(as_bytes(request.body), "http", requester);
    const auto* pushed = std::get_if<wire::Pushed>(&reply);
    if (pushed == nullptr) return json_answer(503, {{"error", "internal"}});
    switch (pushed->outcome) {
      case wire::PushOutcome::Stored: return json_answer(200, {{"outcome", "stored"}});
      case wire::PushOutcome::AlreadyHad: return json_answer(200, {{"outcome", "already_had"}});
      case wire::PushOutcome::NotArchived: return json_answer(507, {{"error", "full"}});
      default: return json_answer(422, {{"error", "rejected"}, {"reason", pushed->reason}});
    }
  }

  static std::uint64_t wall_clock() {
    const std::time_t now = std::time(nullptr);
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
  }

  static void refused(std::uint16_t status, std::string_view error, std::string_view carrier, std::string_view method,
                      std::string_view path) {
    say("answered " + std::to_string(status) + (error.empty() ? "" : " " + std::string(error)) + ": " +
        std::string(carrier) + " " + std::string(method) + " " + std::string(path));
  }

  /// An HTTP request answered without an operation: a route no operation has stays unsaid.
  static void told(const wire::HttpShapedAnswer& answer, const app::HttpRequest& request) {
    if (answer.status == 404) return;
    const auto body = nlohmann::json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
    const std::string error = body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
    refused(answer.status, error, "http", request.method, request.target);
  }

  void trace(const wire::StoreOp& op, const wire::RequestForm& form, std::string_view carrier, std::uint16_t status) {
    const wire::OwnerAuth* auth = wire::owner_auth(op);
    if (trace_fd_ < 0 || auth == nullptr) return;
    const std::string line = nlohmann::json{{"body", base64url_encode(form.body)},
                                            {"carrier", carrier},
                                            {"method", form.method},
                                            {"path", form.path},
                                            {"pk", base64url_encode(auth->pk)},
                                            {"sig", base64url_encode(auth->sig)},
                                            {"status", status},
                                            {"ts", auth->ts}}
                                 .dump() +
                             "\n";
    if (::write(trace_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      spdlog::warn("[INBOX] the trace file could not be written");
    }
  }

  core::StoreKeeper& keeper_;
  std::string peer_id_;
  int trace_fd_;
  std::optional<examples::inbox_node::EnvelopeArchive> archive_;
};

/// The swarm's events, the store requests among them, and the LAN datagram's requests.
class SwarmDriver {
 public:
  SwarmDriver(core::MainSwarm& swarm, InboxNode& node, p2p::Receiver<app::SwarmCommand> lan)
      : swarm_(swarm), node_(node), lan_(std::move(lan)) {}

  p2p::Poll<void> poll(p2p::Context& cx) {
    for (int taken = 0; taken < kEventsPerTurn; ++taken) {
      if (lan_open_) {
        auto command = lan_.poll_recv(cx);
        if (command.is_ready()) {
          auto received = command.take();
          lan_open_ = received.has_value();
          if (received) take(std::move(*received));
          continue;
        }
      }
      auto event = swarm_.poll(cx);
      if (event.is_pending()) return p2p::pending;
      take(event.take());
    }
    // More may wait: let the other tasks (and the stop signal) run first.
    cx.waker().wake();
    return p2p::pending;
  }

 private:
  void take(app::SwarmCommand command) {
    if (auto* asked = std::get_if<app::command::GetListenAddresses>(&command.value)) {
      std::vector<std::string> texts;
      for (const auto& address : swarm_.listeners()) texts.push_back(address.to_string());
      asked->reply.send(std::move(texts));
    } else if (auto* heard = std::get_if<app::command::DialWithAddresses>(&command.value)) {
      auto opts = p2p::dial_opts::DialOpts::peer(heard->peer, std::move(heard->addresses));
      opts.condition = p2p::PeerCondition::DisconnectedAndNotDialing;
      (void)swarm_.dial(std::move(opts));
    }
  }

  void take(core::MainSwarm::Event event) {
    using Event = core::MainSwarm::Event;
    if (auto* listening = event.template get<Event::NewListenAddr>()) {
      say("listening on " + listening->address.to_string() + "/p2p/" + swarm_.local_peer_id().to_base58());
    } else if (auto* established = event.template get<Event::ConnectionEstablished>()) {
      if (auto requester = examples::inbox_node::connection_requester(established->endpoint)) {
        requesters_[established->peer_id] = std::move(*requester);
      }
      say("connected: " + established->peer_id.to_base58() + " at " +
          p2p::remote_address(established->endpoint).to_string());
    } else if (auto* closed = event.template get<Event::ConnectionClosed>()) {
      if (closed->num_established == 0) {
        requesters_.erase(closed->peer_id);
        say("disconnected: " + closed->peer_id.to_base58());
      }
    } else if (auto* failed = event.template get<Event::ListenerError>()) {
      say("listener failed: " + failed->error.to_string());
    } else if (auto* behaviour = event.template get<Event::Behaviour>()) {
      auto* store = std::get_if<core::NodeBehaviourEvent::Store>(&behaviour->event.value);
      if (store != nullptr) take(std::move(store->event));
    }
  }

  void take(core::StoreServerEvent event) {
    using StoreEvent = core::StoreServerEvent;
    if (auto* message = std::get_if<StoreEvent::Message>(&event.value)) {
      using Exchanged = decltype(message->message);
      auto* request = std::get_if<Exchanged::Request>(&message->message.value);
      if (request == nullptr) return;  // the node never asks on this protocol
      const auto ip = requesters_.find(message->peer);
      const std::string requester = ip != requesters_.end() ? ip->second : message->peer.to_base58();
      auto reply = node_.serve(request->request, "p2p", requester);
      if (swarm_.behaviour().store()->send_response(std::move(request->channel), std::move(reply))) {
        spdlog::debug("[INBOX] {} no longer waits for its answer", message->peer.to_base58());
      }
    } else if (auto* failed = std::get_if<StoreEvent::InboundFailure>(&event.value)) {
      spdlog::debug("[INBOX] a request of {} failed: {}", failed->peer.to_base58(), failed->error.display());
    }
  }

  core::MainSwarm& swarm_;
  InboxNode& node_;
  p2p::Receiver<app::SwarmCommand> lan_;
  bool lan_open_ = true;
  std::map<p2p::PeerId, std::string> requesters_;
};

/// The node of an inbox node: it serves the store protocol and nothing that keeps state for
/// others besides, on the network key every program has.
Result<std::unique_ptr<core::MainSwarm>> build_inbox_swarm(asio::io_context& io, const p2p::Keypair& identity) {
  core::NodeFlags flags;
  flags.store_server = true;
  return core::build_swarm_with_profile(identity, std::string(kAgent), flags, core::SwarmProfile{},
                                        app::default_network_key(), io);
}

/// The trace file, opened for appending with mode 0600; -1 without one.
int open_trace(const std::string& file) {
  if (file.empty()) return -1;
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

int run(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  spdlog::set_default_logger(spdlog::stderr_logger_mt("inbox"));
  spdlog::cfg::load_env_levels();

  auto identity = examples::key_file_identity(options.key_file);
  if (!identity) {
    std::fprintf(stderr, "the inbox node cannot start: no usable key in %s\n", options.key_file.c_str());
    return 1;
  }
  std::optional<std::filesystem::path> folder;
  if (options.data_dir) folder = *options.data_dir;
  auto records = core::KeptRecords::open(folder);
  if (!records) {
    std::fprintf(stderr, "the inbox node cannot start: %s\n", records.error().message.c_str());
    return 1;
  }
  // The budget counts the empty database's pages too: one that cannot hold them and one item
  // would answer every write "full".
  if (const auto least = (*records)->least_budget(); options.max_bytes < least) {
    std::fprintf(stderr,
                 "the inbox node cannot start: --max-bytes %llu keeps nothing; its empty database takes %llu "
                 "bytes and the smallest item %llu more: give it at least %llu\n",
                 static_cast<unsigned long long>(options.max_bytes),
                 static_cast<unsigned long long>((*records)->floor_bytes()),
                 static_cast<unsigned long long>(least - (*records)->floor_bytes()),
                 static_cast<unsigned long long>(least));
    return 2;
  }
  const int trace_fd = open_trace(options.trace_file);
  if (!options.trace_file.empty() && trace_fd < 0) {
    std::fprintf(stderr, "the inbox node cannot start: cannot write %s\n", options.trace_file.c_str());
    return 1;
  }
  core::KeepingLimits limits;
  limits.max_bytes = options.max_bytes;
  limits.known_after = options.known_after;
  core::StoreKeeper keeper(std::move(*records), limits);

  asio::io_context io;
  auto built = build_inbox_swarm(io, *identity);
  if (!built) {
    std::fprintf(stderr, "the inbox node cannot start: %s\n", built.error().message.c_str());
    return 1;
  }
  core::MainSwarm& swarm = **built;
  const std::string own = swarm.local_peer_id().to_base58();
  say("peer id: " + own);
  say("data: " + (folder ? folder->string() : std::string("memory")));
  std::optional<examples::inbox_node::EnvelopeArchive> archive;
  if (options.archive_dir) {
    auto opened = examples::inbox_node::EnvelopeArchive::open(*options.archive_dir, options.max_bytes);
    if (!opened) {
      std::fprintf(stderr, "the inbox node cannot start: %s\n", opened.error().message.c_str());
      return 1;
    }
    archive.emplace(std::move(*opened));
    say("archive: " + *options.archive_dir);
  }
  InboxNode node(keeper, own, trace_fd, std::move(archive));
  auto http_port = examples::inbox_node::start_http_listener(io, options.http_host, options.http_port, node);
  if (!http_port) {
    std::fprintf(stderr, "the inbox node cannot start: %s\n", http_port.error().message.c_str());
    return 1;
  }
  const auto hosts = options.http_host == "0.0.0.0" ? interface_addresses() : std::vector{options.http_host};
  for (const auto& host : hosts) say("http listening on http://" + host + ":" + std::to_string(*http_port));
  if (!examples::listen_on_all(swarm, options.addresses)) return 1;

  auto [lan_tx, lan_rx] = p2p::channel<app::SwarmCommand>(kLanQueue);
  p2p::spawn(io, p2p::boxed(app::lan_broadcast::run_lan_broadcast(io, lan_tx, swarm.local_peer_id(),
                                                                  p2p::asio_timer_source(io))));
  SwarmDriver driver(swarm, node, std::move(lan_rx));
  p2p::spawn_fn(io, [&driver](p2p::Context& cx) { return driver.poll(cx); });
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const std::error_code&, int) { io.stop(); });
  io.run();
  if (trace_fd >= 0) ::close(trace_fd);
  say("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
