// Group messages through the store: 100,000 inserts through the store's own paths beside a raw
// sqlite3 prepared insert of the same rows on the same connection, like with like: one commit
// per message against the raw insert committing each row, and all rows in one transaction
// against the raw insert in one transaction (the last lines give the ratios); and paging back
// 50 messages at a time through 1,000,000 stored messages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_paging.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "support/scratch_store.hpp"

namespace {

using corvetail::Bytes;
using corvetail::core::ChatMessage;
using corvetail::core::SqliteStore;
using corvetail::support::ScratchStore;

constexpr int kInsertCount = 100'000;
constexpr int kPagedCount = 1'000'000;
constexpr std::int64_t kPageSize = 50;
constexpr std::int64_t kFirstTimestamp = 1'700'000'000;

// Text messages from a handful of senders, one a second; every tenth carries a photo.
ChatMessage message_at(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-9dad-4f1b-8c3e-%012x", n * 2654435761u, n);
  ChatMessage m;
  m.id = id;
  m.group_id = "5d41402abc4b2a76b9719d911017c592";
  m.sender_peer_id = Bytes(38, static_cast<std::uint8_t>(n % 7));
  m.sender_name = "Participante " + std::to_string(n % 7);
  m.timestamp = kFirstTimestamp + n;
  m.text = "Mensaje número " + std::to_string(n) + ", con algo de texto para que pese lo normal.";
  if (n % 10 == 0) {
    m.media_cid = std::string(64, 'a' + n % 6);
    m.media_type = "image/jpeg";
    m.media_filename = "foto.jpg";
    m.media_size = 250'000 + n;
    m.media_width = 1600;
    m.media_height = 1200;
    m.media_key = std::string(88, 'f');
  }
  return m;
}

const std::vector<ChatMessage>& insert_rows() {
  static const std::vector<ChatMessage> rows = [] {
    std::vector<ChatMessage> all;
    all.reserve(kInsertCount);
    for (int n = 0; n < kInsertCount; ++n) all.push_back(message_at(n));
    return all;
  }();
  return rows;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::cerr << "sqlite3: " << sqlite3_errmsg(db) << "\n";
    std::abort();
  }
}

void bind_text(sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); }
void bind_blob(sqlite3_stmt* s, int i, const Bytes& v) {
  static const std::uint8_t empty = 0;
  sqlite3_bind_blob(s, i, v.empty() ? &empty : v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

enum class Commits { EachRow, Once };

// The reference: one prepared statement on the store's writer connection, the same rows,
// committed each or all at once. Committing each, it takes the writer for each row as the
// store's own path does for each message: the store's checkpointer starts the log over
// between two writes, and would wait behind a writer held for the whole run.
void raw_insert(SqliteStore& store, int first, int count, Commits commits = Commits::Once) {
  static const std::string kSql = "INSERT INTO messages (" + std::string(corvetail::core::kMessageColumns) +
                                  ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                                  "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27)";
  // The connection is used only while a guard is held; committing all at once, one guard
  // covers the whole run.
  std::optional<corvetail::core::WriterGuard> whole(store.lock_writer());
  sqlite3* db = (*whole)->raw();
  sqlite3_stmt* s = nullptr;
  check(sqlite3_prepare_v2(db, kSql.c_str(), -1, &s, nullptr), db);
  // Without BEGIN, sqlite3 commits each statement on its own, as one transaction per message does.
  if (commits == Commits::Once) check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  if (commits == Commits::EachRow) whole.reset();
  for (int n = first; n < first + count; ++n) {
    std::optional<corvetail::core::WriterGuard> each;
    if (commits == Commits::EachRow) each.emplace(store.lock_writer());
    const ChatMessage m = count == kInsertCount && first == 0 ? insert_rows()[n] : message_at(n);
    const std::string cids = corvetail::core::join_stored_list(m.hls_segment_cids);
    const std::string keys = corvetail::core::join_stored_list(m.hls_segment_keys);
    bind_text(s, 1, m.id);
    bind_text(s, 2, m.group_id);
    bind_blob(s, 3, m.sender_peer_id);
    bind_text(s, 4, m.sender_name);
    sqlite3_bind_int64(s, 5, m.timestamp);
    bind_text(s, 6, m.text);
    bind_text(s, 7, m.reply_to_id);
    bind_text(s, 8, m.media_cid);
    bind_text(s, 9, m.media_type);
    bind_text(s, 10, m.media_filename);
    sqlite3_bind_int64(s, 11, m.media_size);
    sqlite3_bind_int64(s, 12, m.media_width);
    sqlite3_bind_int64(s, 13, m.media_height);
    bind_text(s, 14, m.thumb_cid);
    bind_blob(s, 15, m.thumb_data);
    bind_text(s, 16, m.hls_manifest);
    bind_text(s, 17, m.hls_init_cid);
    bind_text(s, 18, cids);
    bind_text(s, 19, m.reshare_of_msg_id);
    sqlite3_bind_int64(s, 20, m.media_enc);
    bind_text(s, 21, m.media_key);
    bind_text(s, 22, m.hls_init_key);
    bind_text(s, 23, keys);
    bind_blob(s, 24, m.enc_body);
    bind_text(s, 25, m.thumb_key);
    bind_blob(s, 26, m.seal);
    bind_blob(s, 27, m.wire_sender);
    check(sqlite3_step(s), db);
    sqlite3_reset(s);
  }
  if (commits == Commits::Once) check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  if (!whole) whole.emplace(store.lock_writer());
  sqlite3_finalize(s);
}

void set_rate(benchmark::State& state, int per_iteration) {
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * per_iteration, benchmark::Counter::kIsRate);
}

void run_raw_insert(benchmark::State& state, Commits commits) {
  insert_rows();
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchStore store;
      state.ResumeTiming();
      raw_insert(*store, 0, kInsertCount, commits);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  set_rate(state, kInsertCount);
}

void BM_RawInsertOneTransaction(benchmark::State& state) { run_raw_insert(state, Commits::Once); }
BENCHMARK(BM_RawInsertOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawInsertEachCommitted(benchmark::State& state) { run_raw_insert(state, Commits::EachRow); }
BENCHMARK(BM_RawInsertEachCommitted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The receiving path: one "BEGIN IMMEDIATE" transaction per message, with its statistics.
void BM_StoreInsertAtomic(benchmark::State& state) {
  const auto& rows = insert_rows();
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchStore store;
      state.ResumeTiming();
      for (const auto& m : rows) {
        auto outcome = corvetail::core::insert_message_atomic(*store, m, corvetail::core::InsertOrigin::OtherPeer);
        if (!outcome) std::abort();
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  set_rate(state, kInsertCount);
}
BENCHMARK(BM_StoreInsertAtomic)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The local save path (own messages), also one transaction per message.
void BM_StoreInsertLocal(benchmark::State& state) {
  const auto& rows = insert_rows();
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchStore store;
      state.ResumeTiming();
      for (const auto& m : rows) {
        if (!corvetail::core::insert_message(*store, m)) std::abort();
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  set_rate(state, kInsertCount);
}
BENCHMARK(BM_StoreInsertLocal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same decision and writes as the receiving path, with the commit shared by all rows as in the
// raw reference: what the store's own logic costs once commits are amortised.
void BM_StoreInsertLockedOneTransaction(benchmark::State& state) {
  const auto& rows = insert_rows();
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchStore store;
      state.ResumeTiming();
      auto writer = (*store).lock_writer();
      auto done = corvetail::core::in_transaction(
          *writer, corvetail::core::TransactionKind::Immediate,
          [&](corvetail::core::Connection& connection) -> corvetail::Result<bool> {
            for (const auto& m : rows) {
              auto outcome = corvetail::core::insert_message_locked(*store, connection, m,
                                                                    corvetail::core::InsertOrigin::OtherPeer);
              if (!outcome) return tl::unexpected(outcome.error());
            }
            return true;
          });
      if (!done) std::abort();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  set_rate(state, kInsertCount);
}
BENCHMARK(BM_StoreInsertLockedOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One "older messages" page of 50, walking back from the newest of 1,000,000 stored messages and
// starting over at the top when the history is exhausted.
void BM_PageBack50(benchmark::State& state) {
  ScratchStore store;
  raw_insert(*store, 0, kPagedCount);
  const std::string group = message_at(0).group_id;
  std::int64_t cursor_ts = kFirstTimestamp + kPagedCount;
  std::string cursor_id;
  std::int64_t pages = 0;
  for (auto _ : state) {
    auto page = corvetail::core::load_messages_before(*store, group, cursor_ts, cursor_id, kPageSize);
    if (!page) std::abort();
    if (page->empty()) {
      cursor_ts = kFirstTimestamp + kPagedCount;
      cursor_id.clear();
      continue;
    }
    cursor_ts = page->front().timestamp;
    cursor_id = page->front().id;
    ++pages;
    benchmark::DoNotOptimize(page->data());
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_PageBack50)->Unit(benchmark::kMicrosecond)->Iterations(20'000)->UseRealTime();

// Names as the library prints them: "BM_X/iterations:3/real_time".
void ratio(const corvetail::bench::BenchTimes& times, const std::string& ours, const std::string& raw,
           const std::string& measure) {
  const auto a = times.find(ours + "/iterations:3/real_time");
  const auto b = times.find(raw + "/iterations:3/real_time");
  if (a == times.end() || b == times.end() || a->second <= 0) return;
  const double r = b->second / a->second;
  std::cout << "  " << ours << " against " << raw << ": " << r << "x\n";
  char figures[120];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f messages/s", kInsertCount / a->second * 1e3,
                kInsertCount / b->second * 1e3);  // times in ms
  corvetail::bench::summary_row("store", measure, raw.substr(3), r, figures);
}

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    std::cout << "Insert rate relative to the raw sqlite3 insert committing alike (above 1 = faster):\n";
    ratio(times, "BM_StoreInsertAtomic", "BM_RawInsertEachCommitted", "received message, own commit");
    ratio(times, "BM_StoreInsertLocal", "BM_RawInsertEachCommitted", "own message, own commit");
    ratio(times, "BM_StoreInsertLockedOneTransaction", "BM_RawInsertOneTransaction", "received messages, one commit");
  });
}
