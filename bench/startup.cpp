// Cold start to "ready" on a data root that holds 100,000 messages in 20 groups, beside the
// reference: opening the same database with the sqlite3 library alone and reading its schema.
// Prints both medians, their ratio and what start-up adds; the aim is under 0.3 s added.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup/startup.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;
constexpr int kGroups = 20;
constexpr int kRounds = 7;

fs::path make_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "corvetail-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void fill_messages(const fs::path& root) {
  auto store = corvetail::core::open_store(root / "db");
  if (!store) std::abort();
  auto writer = (*store)->lock_writer();
  const std::string sql =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kMessages - 1) +
      ") INSERT INTO messages (id, group_id, sender_name, timestamp, text) "
      "SELECT printf('m%06d', i), printf('g%02d', i % " +
      std::to_string(kGroups) + "), 'bench', 1700000000 + i, printf('mensaje %d', i) FROM n; COMMIT;";
  if (!writer->exec(sql)) std::abort();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// Seconds from the call to the moment the node is ready (stopping is not counted).
double start_once(const fs::path& root, const corvetail::core::DataProtection& protection) {
  const std::vector<std::string> args = {"--data-dir", root.string()};
  std::ostringstream out, err;
  const auto begin = Clock::now();
  Clock::time_point ready;
  if (corvetail::app::run(args, out, err, protection, [&] { ready = Clock::now(); }) != 0) {
    std::fprintf(stderr, "start-up failed: %s\n", err.str().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(ready - begin).count();
}

double open_with_sqlite_alone(const fs::path& database) {
  const auto begin = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main() {
  const fs::path home = make_temp_folder();
  const corvetail::core::DataProtection protection(home / "user-keys");
  const fs::path root = home / "root";
  start_once(root, protection);  // identity, folders and schema
  fill_messages(root);

  std::vector<double> startups, references;
  for (int round = 0; round < kRounds; ++round) {
    startups.push_back(start_once(root, protection));
    references.push_back(open_with_sqlite_alone(root / "db" / corvetail::core::kDatabaseFileName));
  }
  const double startup = median(startups), reference = median(references);
  std::printf("start-up to ready, %d messages in %d groups: %.1f ms (median of %d)\n", kMessages, kGroups,
              startup * 1e3, kRounds);
  std::printf("sqlite3 alone, same database:                 %.2f ms\n", reference * 1e3);
  std::printf("ratio start-up / sqlite3 alone: %.1f; start-up adds %.1f ms (aim: under 300 ms)\n",
              startup / reference, (startup - reference) * 1e3);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
