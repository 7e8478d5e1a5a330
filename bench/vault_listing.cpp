// The Baúl's listing: pages of 80 files of a vault of 100,000 files in 2,000 albums, with a
// name search and the size order, through the store's `list_vault_files`, beside the same
// statement (same text, same parameters) prepared once and stepped on SQLite directly on the
// same connection. Rows per second, ours over the raw statement's (above 1 = faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/vault_listing.hpp"

namespace {

using corvetail::core::SqliteStore;

constexpr int kFiles = 100'000;
constexpr int kAlbums = 2'000;
constexpr std::int64_t kPage = 80;
constexpr std::int64_t kPagesWalked = 100;  // offsets 0, 80, … 7,920, then round again
constexpr const char* kSearch = "1_v";      // literal: the names whose number ends in 1, a tenth

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "vault_listing: " << why << "\n";
  std::abort();
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// The vault, written once with plain statements: photos, videos, some audio and documents
// (which the listing leaves out), each file in one album.
void fill_vault(sqlite3* db) {
  // Room for the whole vault in the page cache while it is written: the fill is set-up, not
  // measured, and spilling pages to the log one by one more than doubles its time.
  check(sqlite3_exec(db, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr), db);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* file = nullptr;
  sqlite3_stmt* member = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO shared_files (cid, filename, mime_type, size, added_at, media_ts, "
                           "origin_group_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &file, nullptr),
        db);
  check(sqlite3_prepare_v2(db, "INSERT INTO shared_file_albums (cid, album_id, added_at) VALUES (?1, ?2, ?3)", -1,
                           &member, nullptr),
        db);
  static const char* kTypes[] = {"image/jpeg", "video/mp4", "image/png", "audio/ogg", "application/pdf"};
  for (int i = 0; i < kFiles; ++i) {
    char cid[65];
    std::snprintf(cid, sizeof cid, "%064x", i * 2654435761u);
    char name[40];
    std::snprintf(name, sizeof name, "IMG_%06d_v.jpg", static_cast<int>((std::int64_t{i} * 7919) % kFiles));
    char album[40];
    std::snprintf(album, sizeof album, "album-%04d", i % kAlbums);
    sqlite3_bind_text(file, 1, cid, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(file, 2, name, -1, SQLITE_TRANSIENT);
    // The names the search finds (a number ending in 1) belong to the files i = 9 (mod 10): the
    // type follows i / 5, so four in five of them are media, 8,000 rows for the walked pages.
    sqlite3_bind_text(file, 3, kTypes[(i / 5) % 5], -1, SQLITE_STATIC);
    sqlite3_bind_int64(file, 4, 1000 + (std::int64_t{i} * 104729) % 50'000'000);
    sqlite3_bind_int64(file, 5, 1'700'000'000 + i);
    sqlite3_bind_int64(file, 6, i % 3 == 0 ? 0 : 1'690'000'000 + i);
    sqlite3_bind_text(file, 7, i % 4 == 0 ? "grupo" : "", -1, SQLITE_STATIC);
    check(sqlite3_step(file), db);
    sqlite3_reset(file);
    sqlite3_bind_text(member, 1, cid, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(member, 2, album, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(member, 3, 1'700'000'000 + i);
    check(sqlite3_step(member), db);
    sqlite3_reset(member);
  }
  sqlite3_finalize(file);
  sqlite3_finalize(member);
  for (int a = 0; a < kAlbums; ++a) {
    const std::string sql = "INSERT INTO shared_albums (id, name, created_at) VALUES ('album-" + std::to_string(10000 + a).substr(1) +
                            "', 'Álbum', " + std::to_string(a) + ")";
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

struct Vault {
  std::filesystem::path folder;
  corvetail::core::SqliteStorePtr store;

  Vault() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvetail-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    auto opened = corvetail::core::open_store(folder / "db");
    if (!opened) std::abort();
    store = *opened;
    fill_vault(store->lock_writer()->raw());
  }
  ~Vault() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Vault& vault() {
  static Vault shared;
  return shared;
}

corvetail::core::VaultFileQuery page_query(std::int64_t page) {
  corvetail::core::VaultFileQuery query;
  query.search = kSearch;
  query.sort = "size";
  query.limit = kPage;
  query.offset = (page % kPagesWalked) * kPage;
  return query;
}

void set_rate(benchmark::State& state, std::int64_t rows) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The statement the store builds for these filters, its columns read into strings as a reader
// of rows would.
void BM_RawListing(benchmark::State& state) {
  auto reader = vault().store->acquire_read_connection();
  sqlite3* db = reader->raw();
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(
            db,
            "SELECT sf.cid, sf.filename, sf.mime_type, sf.size, sf.added_at, (SELECT IFNULL(GROUP_CONCAT(sfa.album_id), "
            "'') FROM shared_file_albums sfa WHERE sfa.cid = sf.cid), sf.origin_group_id, sf.is_own_media, CASE WHEN "
            "sf.media_ts > 0 THEN sf.media_ts ELSE sf.added_at END FROM shared_files sf WHERE (sf.mime_type LIKE "
            "'image/%' OR sf.mime_type LIKE 'video/%' OR sf.mime_type LIKE 'audio/%') AND sf.filename LIKE ?1 ESCAPE '\\' "
            "ORDER BY sf.size DESC, sf.cid ASC LIMIT ?2 OFFSET ?3",
            -1, &statement, nullptr),
        db);
  const std::string pattern = "%" + corvetail::core::escape_like(kSearch) + "%";
  std::int64_t page = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_text(statement, 1, pattern.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, kPage);
    sqlite3_bind_int64(statement, 3, (page++ % kPagesWalked) * kPage);
    std::int64_t read = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string cid(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
      std::string mime(reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)));
      std::string albums(reinterpret_cast<const char*>(sqlite3_column_text(statement, 5)));
      std::string group(reinterpret_cast<const char*>(sqlite3_column_text(statement, 6)));
      benchmark::DoNotOptimize(sqlite3_column_int64(statement, 3) + sqlite3_column_int64(statement, 8) + cid.size() +
                               name.size() + mime.size() + albums.size() + group.size());
      ++read;
    }
    sqlite3_reset(statement);
    if (read != kPage) fail("a short page of the raw statement: " + std::to_string(read) + " rows");
    rows += read;
  }
  sqlite3_finalize(statement);
  set_rate(state, rows);
}
BENCHMARK(BM_RawListing)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// Ours after the reference: whatever drifts over the run (page cache, load) counts against ours.
void BM_StoreListing(benchmark::State& state) {
  SqliteStore& store = *vault().store;
  std::int64_t page = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto listed = corvetail::core::list_vault_files(store, page_query(page++));
    if (!listed) fail("the listing failed: " + listed.error().message);
    if (listed->size() != static_cast<std::size_t>(kPage)) fail("a short page: " + std::to_string(listed->size()) + " rows");
    rows += static_cast<std::int64_t>(listed->size());
    benchmark::DoNotOptimize(listed->data());
  }
  set_rate(state, rows);
}
BENCHMARK(BM_StoreListing)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto ours = times.find("BM_StoreListing/iterations:200/real_time");
    const auto raw = times.find("BM_RawListing/iterations:200/real_time");
    if (ours == times.end() || raw == times.end() || ours->second <= 0) return;
    const double ratio = raw->second / ours->second;
    char figures[120];
    std::snprintf(figures, sizeof figures, "%.0f vs %.0f rows/s", kPage / ours->second * 1e3, kPage / raw->second * 1e3);
    std::cout << "Listing pages against the same statement on SQLite directly: " << ratio << "x (" << figures << ")\n";
    corvetail::bench::summary_row("vault_listing", "80-row pages, search + size order, 100,000 files",
                                  "raw sqlite3 statement", ratio, figures);
  });
}
