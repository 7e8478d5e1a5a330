// bench_account_sync: the first projection and publication of a 20,000-key account state to a
// real inbox node on 127.0.0.1 (examples/inbox_node, started here), then its read, merge and
// apply on a second store of the same account; against the same sealed root and page bytes
// sent by plain libcurl PUTs and read back by GETs, plus the same rows inserted by sqlite3.
// The keys are 20,000 blocked people, whose projection and apply are the simplest of the
// families, so the figure is the sync's own cost. Ours runs with the service's pacing of index
// writes (/1) and without it (/0); the counters give each phase's share (projection, publication,
// read and apply), and every run starts with the node's request buckets full. All of it comes
// from one address, which an inbox node holds to a 32nd of its budget in records: the node is
// given a budget whose share holds every run. A run that fails, ours or the reference, fails the
// bench: no ratio is printed and it exits with 1.
#include <curl/curl.h>
#include <signal.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "app/pchat/account/sync/account_loop_steps.hpp"
#include "app/pchat/runtime/account_loop_wiring.hpp"
#include "app/pchat/transport/http_node_call.hpp"
#include "app/pchat/transport/node_signing.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/node/kept_records.hpp"
#include "core/node/store_request_form.hpp"
#include "core/store/settings.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::bench {
namespace {

namespace fs = std::filesystem;
using app::pchat::PchatService;

constexpr int kAccountKeys = 20'000;
// A 32nd of it, one requester's share of records, holds every page all runs of the bench write.
constexpr const char* kNodeBudget = "68719476736";  // 64 GiB, a bound and no reservation

// The host of one device: its store, the account's identity, the wall clock and the one node.
class BenchHost final : public app::pchat::PchatEnv {
 public:
  BenchHost(core::SqliteStorePtr store, p2p::Keypair identity, std::string node)
      : store_(std::move(store)), identity_(std::move(identity)), node_(std::move(node)) {}
  core::SqliteStorePtr host_store() override { return store_; }
  const p2p::Keypair& host_identity_keypair() override { return identity_; }
  Bytes host_own_peer_id() override { return p2p::PeerId::from_public_key(identity_.public_key()).to_bytes(); }
  std::int64_t host_now() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  std::vector<std::string> host_relay_urls() override { return {node_}; }
  p2p::BoxFuture<void> host_ready() override {
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
  }
  // The network never changes here: the sequence stays 0 and the wait below stays pending for
  // ever, with no wake-up arranged.
  bool host_tracks_network() override { return false; }
  std::uint64_t host_network_seq() override { return 0; }
  p2p::BoxFuture<void> host_wait_network_change(std::uint64_t) override {
    return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::pending; });
  }
  // From here on the answers are fixed or empty and touch no state, so these calls add next to
  // nothing to the measured times.
  std::string host_display_name() override { return "Ana"; }
  tl::expected<void, std::string> host_rename_profile(std::string) override { return {}; }
  void host_queue_group_activation(std::string) override {}
  tl::expected<void, std::string> host_leave_group(std::string) override { return {}; }
  void host_save_vault_thumb(std::string_view, ByteView) override {}
  void host_remove_unreferenced_media(std::vector<std::string>) override {}
  void host_switch_content_filter(bool) override {}
  std::optional<Bytes> host_vault_thumb_bytes(std::string_view) override { return std::nullopt; }
  void host_notify_ui(const app::PchatUiEvent&) override {}
  void host_subscribe_chat_topic(std::string) override {}
  void host_send_chat_message(const std::string&, const std::string&, Bytes) override {}
  void host_prepare_chat_record(const std::string&) override {}
  void host_start_group_backfill(const std::string&, std::int64_t, p2p::Duration) override {}
  void host_resend_card_retraction(const std::string&, const std::string&) override {}
  void host_remove_deleted_album_cards(std::vector<app::AlbumCardRef>) override {}

 private:
  core::SqliteStorePtr store_;
  p2p::Keypair identity_;
  std::string node_;
};

// The inbox node program, in memory, on 127.0.0.1; its HTTP base URL.
class InboxNodeProgram {
 public:
  // Starts the node with its standard output on a pipe and reads until the line with the address
  // appears. Both listen addresses ask for port 0, so the system picks free ports and the printed
  // URL is how the bench learns the HTTP one.
  explicit InboxNodeProgram(const fs::path& folder) {
    // Looks in a sibling of the bench's own folder: a program at build/bench/x expects
    // build/examples/inbox_node.
    const fs::path binary = fs::path(support::program_path()).parent_path().parent_path() / "examples" / "inbox_node";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe for the inbox node");
    pid_ = ::fork();
    // The child leaves this block through execl or, when that fails, through _exit(127), which
    // skips the exit handlers and stream buffers copied from the parent.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      const std::string data = (folder / "data").string(), key = (folder / "key").string();
      ::execl(binary.c_str(), binary.c_str(), "--listen", "/ip4/127.0.0.1/tcp/0", "--http", "127.0.0.1:0",
              "--data-dir", data.c_str(), "--key-file", key.c_str(), "--max-bytes", kNodeBudget,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end above. With it open, fgets would wait for ever on a
    // child that died, instead of seeing the end of the output and reaching the throw.
    stdout_ = ::fdopen(out[0], "r");
    const std::regex listening("^http listening on (http://127\\.0\\.0\\.1:[0-9]+)");
    char line[512];
    while (stdout_ && std::fgets(line, sizeof line, stdout_)) {
      std::cmatch match;
      if (std::regex_search(line, match, listening)) {
        url_ = match[1];
        return;
      }
    }
    throw std::runtime_error("the inbox node at " + binary.string() + " did not say where it listens: build inbox_node");
  }
  ~InboxNodeProgram() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    if (stdout_) std::fclose(stdout_);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  // Stays open until the node has ended: a write to a pipe without a reader would raise SIGPIPE in
  // the node.
  FILE* stdout_ = nullptr;
  std::string url_;
};

// What all runs share: one node, one work folder, one event loop and a counter that gives each
// run's folders a new name. timers is built from io, so io has to stay declared before it.
struct BenchWorld {
  fs::path work = fs::temp_directory_path() / ("bench-account-sync-" + std::to_string(::getpid()));
  std::unique_ptr<InboxNodeProgram> node;
  asio::io_context io;
  std::shared_ptr<p2p::TimerSource> timers = p2p::asio_timer_source(io);
  int runs = 0;

  BenchWorld() {
    fs::create_directories(work / "node");
    node = std::make_unique<InboxNodeProgram>(work / "node");
  }
  ~BenchWorld() {
    // The node is stopped and waited for first, since its data folder is inside the one removed
    // next.
    node.reset();
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }

  // Builds one device with a store of its own under the label. Two calls with the same identity
  // and different labels give two devices of one account, which can share data only by way of the
  // node.
  std::shared_ptr<PchatService> device(const std::string& label, const p2p::Keypair& identity, bool paced) {
    auto store = core::open_store(work / label / "db").value();
    auto host = std::make_shared<BenchHost>(store, identity, node->url());
    app::pchat::NodeTransport transport;
    transport.timers = timers;
    transport.http = [](std::string base, app::pchat::NodeRequest request) {
      return app::pchat::http_node_call(std::move(base), std::move(request));
    };
    app::pchat::PchatServiceConfig config;
    // An empty period turns the pacing off; otherwise the config keeps its default.
    if (!paced) config.pacer_period.reset();
    auto service = std::make_shared<PchatService>(host, std::move(transport), config);
    service->mark_node_inbox(node->url(), true);
    app::pchat::install_account_switch_check(*service);
    return service;
  }

  // Drives one task to its end from the calling thread. The inner coroutine moves the result into
  // out, and a filled out is what ends the loop, so out outlives the coroutine's use of it. T
  // needs no default constructor.
  template <class T>
  T run(p2p::Task<T> task) {
    std::optional<T> out;
    auto keep = [](p2p::Task<T> task, std::optional<T>& out) -> p2p::Task<void> { out = co_await std::move(task); };
    // The node's answers come from the blocking pool: the guard keeps the loop waiting for them.
    io.restart();
    // The restart clears the stopped state an earlier call may have left, in which the loop would
    // return at once without running a handler.
    auto guard = asio::make_work_guard(io);
    p2p::spawn(io, p2p::boxed(keep(std::move(task), out)));
    while (!out) io.run_one_for(std::chrono::milliseconds(20));
    return std::move(*out);
  }
};

// The node's bucket per requester refills 20 requests a second up to 120: every run starts
// with it full, so no run pays for the one before.
void let_node_buckets_refill() { std::this_thread::sleep_for(std::chrono::seconds(7)); }

// Made on first use and kept until the program exits, so both benchmarks talk to the same node.
BenchWorld& world() {
  static BenchWorld made;
  return made;
}

// The people the first device blocks; the same for every run.
std::vector<Bytes> blocked_peers() {
  // The seed is fixed and the standard defines this generator's output, so the peers are the same
  // from one start of the program to the next as well.
  std::mt19937_64 random(7);
  std::vector<Bytes> peers(kAccountKeys, Bytes(38));
  for (auto& peer : peers) {
    for (auto& byte : peer) byte = static_cast<std::uint8_t>(random());
  }
  return peers;
}

// Puts the rows straight into the device's database, past the service. The table must exist
// already, so the device has to be made before this is called.
void block_in_sql(const fs::path& database, const std::vector<Bytes>& peers) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + database.string());
  // One transaction for all rows; without it each of the 20,000 inserts would be a commit of its
  // own.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO chat_blocked (peer, name, blocked_at) VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  for (std::size_t n = 0; n < peers.size(); ++n) {
    const std::string name = "Persona " + std::to_string(n);
    // The peer's bytes outlive the step, so SQLite may point at them; the name ends with this pass
    // of the loop, so SQLite has to copy it.
    sqlite3_bind_blob(insert, 1, peers[n].data(), static_cast<int>(peers[n].size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    // One second apart, so no two rows share a time: the first gets 1,700,000,000 and the last
    // 1,700,019,999.
    sqlite3_bind_int64(insert, 3, 1'700'000'000 + static_cast<std::int64_t>(n));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// What the last run of ours left for the reference: the sealed objects the node kept and the
// replica rows of the second device.
struct Published {
  // Root and pages lie here together, with nothing to tell which is which.
  std::vector<Bytes> sealed;
  struct Row {
    std::string key;
    std::int64_t lamport, device, wall_s, deleted;
    Bytes value;
  };
  std::vector<Row> rows;
};
// The link between the two benchmarks: the account sync fills it and the reference reads it.
Published& published() {
  static Published kept;
  return kept;
}

// Hands the statement itself to the callback for each row. Column pointers last only until the
// next step, so the callback must copy what it keeps.
template <class Each>
void read_rows(const fs::path& database, const char* sql, Each each) {
  sqlite3* db = nullptr;
  // Read only, because the node is still running on its database while its rows are read.
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
  while (sqlite3_step(select) == SQLITE_ROW) each(select);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

// SQLite gives a null pointer and length 0 for an empty blob, which makes empty bytes here.
Bytes blob_column(sqlite3_stmt* row, int column) {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, column));
  return Bytes(data, data + sqlite3_column_bytes(row, column));
}

// The node keeps every run's objects: only those at this account's addresses are the run's.
void keep_for_reference(const p2p::Keypair& identity, const fs::path& node_db, const fs::path& second_db) {
  auto& kept = published();
  // Emptied first, so the objects and rows of several runs do not add up.
  kept = {};
  const auto secret = core::pchat_identity_secret(identity);
  // The addresses are derived from the identity, not asked of the service: the root and 1,024 page
  // numbers, 1,025 in all. A page that was not written matches no row.
  std::set<std::string> addresses{core::derive_account_signing_key(secret, core::AccountKeyKind::Root, 0).address};
  for (std::uint32_t page = 0; page < 1'024; ++page) {
    addresses.insert(core::derive_account_signing_key(secret, core::AccountKeyKind::Page, page).address);
  }
  read_rows(node_db, "SELECT addr, blob FROM indexes", [&](sqlite3_stmt* row) {
    if (addresses.contains(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)))) {
      kept.sealed.push_back(blob_column(row, 1));
    }
  });
  read_rows(second_db, "SELECT key, lamport, device, wall_s, deleted, value FROM acct_state", [&](sqlite3_stmt* row) {
    // The column numbers follow the SELECT, and the order of the values follows the members of
    // Row; a change to one needs the same change in the others.
    kept.rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(row, 0)), sqlite3_column_int64(row, 1),
                         sqlite3_column_int64(row, 2), sqlite3_column_int64(row, 3), sqlite3_column_int64(row, 4),
                         blob_column(row, 5)});
  });
}

// range(0): 1 with the service's own pacing of index writes (10 at once, then one every 2.2 s),
// 0 without it.
void BM_AccountSync(benchmark::State& state) {
  // Asked for before the loop, so the start of the node is not timed.
  auto& made = world();
  const bool paced = state.range(0) == 1;
  double project_ms = 0, publish_ms = 0, read_apply_ms = 0;
  const auto peers = blocked_peers();
  for (auto _ : state) {
    state.PauseTiming();
    // A new identity means new addresses on the node, so a run finds nothing that an earlier one
    // published.
    const auto identity = p2p::Keypair::generate_ed25519();
    const std::string run = std::to_string(made.runs++);
    auto first = made.device("a" + run, identity, paced);
    // Needs the store opened by the line above, and comes before the first sync step, which has to
    // find the rows.
    block_in_sql(made.work / ("a" + run) / "db" / core::kDatabaseFileName, peers);
    // Gets no blocked people of its own, so the state it reads has to come through the node.
    auto second = made.device("b" + run, identity, paced);
    // Seven seconds at 20 requests a second make 140, more than the 120 a bucket holds, so even an
    // empty one is full again.
    let_node_buckets_refill();
    state.ResumeTiming();

    // Each phase's share, to tell what bounds the whole.
    auto lap = std::chrono::steady_clock::now();
    // Adds the time since the last lap to the given total and starts the next lap, so three calls
    // divide the timed part without gaps.
    const auto phase = [&lap](double& total) {
      const auto now = std::chrono::steady_clock::now();
      total += std::chrono::duration<double, std::milli>(now - lap).count();
      lap = now;
    };
    // The same parts serve the projection and the publication. The step and the flush together
    // count as projection, and since run returns only when its task has ended, the phases do not
    // overlap.
    auto first_parts = app::pchat::account_loop_hooks(first).parts;
    made.run(app::pchat::account_state_step(first_parts, true, true));
    made.run(app::pchat::flush_account_changes(first_parts));
    phase(project_ms);
    const auto publishing = made.run(app::pchat::run_account_sync(first_parts.sync, false));
    phase(publish_ms);
    const auto reading = made.run(app::pchat::account_state_step(app::pchat::account_loop_hooks(second).parts, true, true));
    phase(read_apply_ms);

    state.PauseTiming();
    const auto applied = core::get_config(*second->env().host_store(), "acct:root_seen").value();
    // A sync that ended early would look fast, so the time counts only when all three hold: the
    // publication ended in the expected outcome, the second device read everything, and its store
    // holds the root it has seen.
    if (publishing.outcome.value.index() != 2 || !reading.read_complete || !applied) {
      state.SkipWithError("the account state did not travel from the first device to the second");
      return;
    }
    // Done while the clock is stopped, so deriving the addresses and copying the rows cost the run
    // nothing.
    keep_for_reference(identity, made.work / "node" / "data" / core::kKeptRecordsFile,
                       made.work / ("b" + run) / "db" / core::kDatabaseFileName);
    state.ResumeTiming();
  }
  state.counters["keys"] = kAccountKeys;
  // The totals cover all runs, so dividing gives the mean of one: 9,000 ms over three runs shows
  // as 3,000.
  const double runs = static_cast<double>(state.iterations());
  state.counters["project_ms"] = project_ms / runs;
  state.counters["publish_ms"] = publish_ms / runs;
  state.counters["read_apply_ms"] = read_apply_ms / runs;
}

// Plain libcurl: one exchange, the body kept; a 429 is asked again after the seconds the node
// named, as the service does.
long curl_once(CURL* curl, const std::string& url, const char* method, const app::pchat::NodeHeaders& headers,
               const Bytes& body, std::string& answer, long& retry_after) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // An empty Expect header keeps libcurl from sending "Expect: 100-continue" and holding a larger
  // body back until the node answers.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // libcurl keeps the pointer and does not copy the body, so body must live until the transfer has
  // ended, as it does here.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? nullptr : reinterpret_cast<const char*>(body.data()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  // The plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning another count than the one received would make libcurl abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  // Cleared on each attempt, so the text of a refused one does not stand in front of the next
  // answer.
  answer.clear();
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  retry_after = 0;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    // The name with its colon is 12 characters and strtol skips the space after it, so
    // "Retry-After: 3" gives 3. A value that does not start with a number gives 0.
    if (line.size() > 12 && strncasecmp(line.c_str(), "retry-after:", 12) == 0) {
      *static_cast<long*>(out) = std::strtol(line.c_str() + 12, nullptr, 10);
    }
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &retry_after);
  curl_easy_perform(curl);
  // Stays 0 when no answer came, which neither caller's status test accepts.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Freed only now, because libcurl uses the list during the transfer without copying it.
  curl_slist_free_all(list);
  return status;
}

long curl_exchange(CURL* curl, const std::string& url, const char* method, const app::pchat::NodeHeaders& headers,
                   const Bytes& body, std::string& answer) {
  for (int attempt = 0;; ++attempt) {
    long retry_after = 0;
    const long status = curl_once(curl, url, method, headers, body, answer, retry_after);
    // Attempts count from 0 to 5, so the sixth answer is returned even when it is still a 429.
    if (status != 429 || attempt == 5) return status;
    // At least one second, also when the node named none. The wait is part of the measured time.
    std::this_thread::sleep_for(std::chrono::seconds(std::max(retry_after, 1L)));
  }
}

void insert_rows(const fs::path& database, const std::vector<Published::Row>& rows) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  // BEGIN stands last because SQLite cannot switch to WAL inside a transaction. The inserts below
  // then share one commit, as in block_in_sql.
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS acct_state (key TEXT PRIMARY KEY, lamport INTEGER "
               "NOT NULL, device INTEGER NOT NULL, wall_s INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL "
               "DEFAULT 0, value BLOB NOT NULL DEFAULT x''); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO acct_state VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert, nullptr);
  for (const auto& row : rows) {
    sqlite3_bind_text(insert, 1, row.key.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, row.lamport);
    sqlite3_bind_int64(insert, 3, row.device);
    sqlite3_bind_int64(insert, 4, row.wall_s);
    sqlite3_bind_int64(insert, 5, row.deleted);
    sqlite3_bind_blob(insert, 6, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The same sealed bytes PUT under fresh keys, each read back, and the same replica rows written
// by both devices.
void BM_CurlAndSqlite(benchmark::State& state) {
  auto& made = world();
  const auto& kept = published();
  // Reached when a filter selects this benchmark alone, or when no run of ours got as far as
  // keeping its objects.
  if (kept.sealed.empty()) {
    state.SkipWithError("the account sync left nothing to send: run BM_AccountSync first");
    return;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // One handle for all exchanges lets libcurl reuse its connection to the node instead of opening
  // one per request.
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string run = std::to_string(made.runs++);
    const auto secret = core::pchat_identity_secret(p2p::Keypair::generate_ed25519());
    std::vector<core::AccountSigningKey> keys;
    for (std::size_t n = 0; n < kept.sealed.size(); ++n) {
      // Object n goes to the address of page n, the root object included. The keys are derived
      // while the clock is stopped.
      keys.push_back(core::derive_account_signing_key(secret, core::AccountKeyKind::Page, static_cast<std::uint32_t>(n)));
    }
    // SQLite creates a database file but not its folder.
    fs::create_directories(made.work / ("r" + run));
    let_node_buckets_refill();
    state.ResumeTiming();

    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::string answer;
    for (std::size_t n = 0; n < kept.sealed.size(); ++n) {
      // Version 1, since nothing has been written yet at an address of this new identity.
      const auto path = core::store_wire::store_path_index_version(keys[n].address, 1);
      const auto headers = app::pchat::sign_node_request(keys[n].keypair, app::pchat::NodeMethod::Put, path,
                                                         kept.sealed[n], now);
      // Dividing by 100 accepts every 2xx status: 201 gives 2, while 429 gives 4 and a transfer
      // without an answer 0.
      if (curl_exchange(curl, made.node->url() + path, "PUT", *headers, kept.sealed[n], answer) / 100 != 2) {
        std::fprintf(stderr, "the inbox node refused a plain PUT: %s\n", answer.c_str());
        state.SkipWithError("the inbox node refused a plain PUT");
        curl_easy_cleanup(curl);
        return;
      }
    }
    // Starts only after all objects are written, as the second device reads after the first has
    // published.
    for (std::size_t n = 0; n < kept.sealed.size(); ++n) {
      const auto path = core::store_wire::store_path_index(keys[n].address);
      const auto headers = app::pchat::sign_node_request(keys[n].keypair, app::pchat::NodeMethod::Get, path, {}, now + 1);
      if (curl_exchange(curl, made.node->url() + path, "GET", *headers, {}, answer) != 200) {
        std::fprintf(stderr, "the inbox node refused a plain GET: %s\n", answer.c_str());
        state.SkipWithError("the inbox node refused a plain GET");
        curl_easy_cleanup(curl);
        return;
      }
    }
    insert_rows(made.work / ("r" + run) / "a.db", kept.rows);
    insert_rows(made.work / ("r" + run) / "b.db", kept.rows);
  }
  curl_easy_cleanup(curl);
}

// Google Benchmark runs these in the order they are registered, so the reference finds what the
// last run of ours kept, which is one without pacing. Real time is measured because much of the
// work is waiting for another process, which CPU time would leave out.
BENCHMARK(BM_AccountSync)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlAndSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void print_summary(const BenchTimes& times) {
  // The names carry the argument, the iteration count and the real-time setting of the
  // registrations above. A change there has to be made here too, or the lookup finds nothing and
  // no ratio is printed.
  const auto reference = times.find("BM_CurlAndSqlite/iterations:3/real_time");
  if (reference == times.end()) return;
  for (const auto& [arg, measure] : {std::pair{"1", "20,000-key publish, read and apply"},
                                     std::pair{"0", "the same without the write pacing"}}) {
    const auto ours = times.find(std::string("BM_AccountSync/") + arg + "/iterations:3/real_time");
    // A missing time skips only this line of the summary, and a zero one is kept out of the
    // division below.
    if (ours == times.end() || ours->second <= 0) continue;
    // Reference over ours, so a larger figure is better for ours: 2,000 ms against our 4,000 ms
    // gives 0.50x, just the aim.
    const double ratio = reference->second / ours->second;
    std::printf("%s: %.0f ms, libcurl and sqlite3 %.0f ms, ratio %.2fx (aim 0.5x)\n", measure, ours->second,
                reference->second, ratio);
    summary_row("account_sync", measure, "libcurl PUT/GET + sqlite3 inserts", ratio,
                std::to_string(static_cast<int>(ours->second)) + " ms against " +
                    std::to_string(static_cast<int>(reference->second)) + " ms");
  }
}

}  // namespace
}  // namespace corvetail::bench

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, corvetail::bench::print_summary);
}
