#include "core/node/kept_records.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/sqlite/statement.hpp"

namespace corvetail::core {

namespace {

// An acknowledged write must survive a crash of the machine too: the owner was told it is kept.
// The log is copied back every 128 pages and cut to 512 KiB when it starts over, so that it
// stays small beside the budget; a new database can give its free pages back to the disk.
constexpr const char* kFilePragmas =
    "PRAGMA auto_vacuum=INCREMENTAL;PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;PRAGMA busy_timeout=5000;"
    "PRAGMA wal_autocheckpoint=128;PRAGMA journal_size_limit=524288;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items(addr TEXT NOT NULL, id TEXT NOT NULL, ts INTEGER NOT NULL,"
    " blob BLOB NOT NULL, written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '', PRIMARY KEY(addr, id));"
    "CREATE INDEX IF NOT EXISTS items_by_time ON items(addr, ts);"
    "CREATE INDEX IF NOT EXISTS items_by_written ON items(written);"
    "CREATE TABLE IF NOT EXISTS inboxes(addr TEXT PRIMARY KEY, last_item_ts INTEGER NOT NULL,"
    " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS inboxes_by_time ON inboxes(last_item_ts);"
    "CREATE TABLE IF NOT EXISTS deliveries(addr TEXT PRIMARY KEY, record BLOB NOT NULL, written INTEGER NOT NULL,"
    " source TEXT NOT NULL DEFAULT '', since INTEGER NOT NULL DEFAULT 0, returned INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS slots(k TEXT PRIMARY KEY, owner BLOB NOT NULL, blob BLOB NOT NULL,"
    " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '', since INTEGER NOT NULL DEFAULT 0,"
    " returned INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS slots_by_owner ON slots(owner);"
    "CREATE TABLE IF NOT EXISTS indexes(addr TEXT PRIMARY KEY, version INTEGER NOT NULL, blob BLOB NOT NULL,"
    " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '', since INTEGER NOT NULL DEFAULT 0,"
    " returned INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS key_times(key BLOB PRIMARY KEY, ts INTEGER NOT NULL, written INTEGER NOT NULL,"
    " source TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS key_times_by_time ON key_times(ts);";

/// Every table, with what its rows' bytes are and their kind. Each row names the requester
/// that wrote it (databases of earlier versions get the column, their rows the empty name).
struct KeptTable {
  const char* name;
  const char* bytes;
  RowKind kind;
  bool bookkeeping;
};
constexpr KeptTable kTables[] = {
    {"items", "LENGTH(blob)", RowKind::Item, false},          {"inboxes", "0", RowKind::InboxTime, true},
    {"deliveries", "LENGTH(record)", RowKind::Record, false}, {"slots", "LENGTH(blob)", RowKind::Record, false},
    {"indexes", "LENGTH(blob)", RowKind::Record, false},      {"key_times", "0", RowKind::Record, true},
};

/// The tables of records, each with the column that names the key its row belongs to: the
/// key's address for delivery records and index blobs, the key itself for contact slots.
struct RecordTable {
  const char* name;
  const char* key_column;
  bool by_address;
  const char* bytes;
};
constexpr RecordTable kRecordTables[] = {{"deliveries", "addr", true, "LENGTH(record)"},
                                         {"slots", "owner", false, "LENGTH(blob)"},
                                         {"indexes", "addr", true, "LENGTH(blob)"}};

std::int64_t stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }

/// How many rows of one requester the planner of room reads at once.
constexpr std::int64_t kPlannedAtOnce = 16;

Result<std::optional<std::uint64_t>> single_number(Statement& statement) {
  return statement.query_row([](const Statement& row) -> Result<std::uint64_t> {
    auto value = row.column_int(0);
    if (!value) return tl::unexpected(value.error());
    return static_cast<std::uint64_t>(*value);
  });
}

/// Whether `table` has the column `column` (a database of an earlier version may lack it).
Result<bool> has_column(Connection& connection, std::string_view table, std::string_view column) {
  auto has = connection.prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
  if (!has) return tl::unexpected(has.error());
  if (auto bound = has->bind_all(table, column); !bound) return tl::unexpected(bound.error());
  auto count = single_number(*has);
  if (!count) return tl::unexpected(count.error());
  return count->value_or(0) != 0;
}

/// A number and a requester's name, of each row.
Result<std::vector<std::pair<std::uint64_t, std::string>>> numbers_and_sources(Statement& statement) {
  return statement.query_rows([](const Statement& row) -> Result<std::pair<std::uint64_t, std::string>> {
    auto number = row.column_int(0);
    auto source = row.column_text(1);
    if (!number) return tl::unexpected(number.error());
    if (!source) return tl::unexpected(source.error());
    return std::pair{static_cast<std::uint64_t>(*number), std::move(*source)};
  });
}

}  // namespace

KeptRecords::KeptRecords(std::unique_ptr<Connection> connection, std::optional<std::filesystem::path> folder)
    : connection_(std::move(connection)), folder_(std::move(folder)) {}
KeptRecords::~KeptRecords() = default;

Result<std::unique_ptr<KeptRecords>> KeptRecords::open(const std::optional<std::filesystem::path>& folder) {
  std::filesystem::path database = ":memory:";
  if (folder) {
    database = *folder / kKeptRecordsFile;
    if (auto prepared = prepare_private_files(*folder, database); !prepared) return tl::unexpected(prepared.error());
  }
  auto connection = open_connection(database, "no se pudo abrir la base de datos ");
  if (!connection) return tl::unexpected(connection.error());
  if (folder) {
    if (auto configured = (*connection)->exec(kFilePragmas); !configured) return tl::unexpected(configured.error());
  }
  if (auto made = (*connection)->exec(kSchema); !made) return tl::unexpected(made.error());
  std::unique_ptr<KeptRecords> records(new KeptRecords(std::move(*connection), folder));
  if (auto sourced = records->name_sources(); !sourced) return tl::unexpected(sourced.error());
  if (auto dated = records->date_records(); !dated) return tl::unexpected(dated.error());
  if (auto counted = records->count_stored_bytes(); !counted) return tl::unexpected(counted.error());
  if (folder) records->make_reserve();
  return records;
}

Result<void> KeptRecords::name_sources() {
  for (const auto& table : kTables) {
    auto has = has_column(*connection_, table.name, "source");
    if (!has) return tl::unexpected(has.error());
    if (!*has) {
      auto added =
          connection_->exec("ALTER TABLE " + std::string(table.name) + " ADD COLUMN source TEXT NOT NULL DEFAULT ''");
      if (!added) return tl::unexpected(added.error());
    }
  }
  // A requester's items by age and its records by size, for making room.
  return connection_->exec(
      "CREATE INDEX IF NOT EXISTS items_by_source ON items(source, written);"
      "CREATE INDEX IF NOT EXISTS deliveries_by_source ON deliveries(source, LENGTH(record));"
      "CREATE INDEX IF NOT EXISTS slots_by_source ON slots(source, LENGTH(blob));"
      "CREATE INDEX IF NOT EXISTS indexes_by_source ON indexes(source, LENGTH(blob));");
}

Result<void> KeptRecords::date_records() {
  for (const auto& table : kRecordTables) {
    auto has = has_column(*connection_, table.name, "since");
    if (!has) return tl::unexpected(has.error());
    if (*has) continue;
    // A row of an earlier version was kept since its last write at the latest.
    const std::string name(table.name);
    auto added = connection_->exec("ALTER TABLE " + name + " ADD COLUMN since INTEGER NOT NULL DEFAULT 0;" +
                                   "ALTER TABLE " + name + " ADD COLUMN returned INTEGER NOT NULL DEFAULT 0;" +
                                   "UPDATE " + name + " SET since = written;");
    if (!added) return tl::unexpected(added.error());
  }
  return {};
}

Result<void> KeptRecords::count_stored_bytes() {
  // An empty database takes its header page, a page for each table and index, and the first
  // page that maps the others for giving free pages back.
  auto size = connection_->prepare_uncached(
      "SELECT (SELECT page_size FROM pragma_page_size()) * (COUNT(*) + 2) FROM sqlite_schema WHERE rootpage > 0");
  if (!size) return tl::unexpected(size.error());
  auto empty = single_number(*size);
  if (!empty) return tl::unexpected(empty.error());
  floor_bytes_ = empty->value_or(0);
  stored_bytes_ = floor_bytes_;
  record_bytes_ = 0;
  sources_.clear();
  for (const auto& table : kTables) {
    const auto per_row = table.bookkeeping ? kBookkeepingCost : kRowCost;
    auto statement =
        connection_->prepare_uncached("SELECT SUM(" + std::string(table.bytes) + ") + COUNT(*) * " +
                                      std::to_string(per_row) + ", source FROM " + table.name + " GROUP BY source");
    if (!statement) return tl::unexpected(statement.error());
    auto sums = numbers_and_sources(*statement);
    if (!sums) return tl::unexpected(sums.error());
    for (const auto& [cost, source] : *sums) charge(source, table.kind, cost);
  }
  for (const auto& table : kRecordTables) {
    auto statement = connection_->prepare_uncached("SELECT SUM(" + std::string(table.bytes) + ") + COUNT(*) * " +
                                                   std::to_string(kRowCost) + ", source FROM " + table.name +
                                                   " WHERE returned = 1 GROUP BY source");
    if (!statement) return tl::unexpected(statement.error());
    auto sums = numbers_and_sources(*statement);
    if (!sums) return tl::unexpected(sums.error());
    for (const auto& [cost, source] : *sums) sources_[source].known += cost;
  }
  return {};
}

void KeptRecords::charge(const std::string& source, RowKind kind, std::uint64_t cost, bool known) {
  stored_bytes_ += cost;
  if (kind == RowKind::Record) record_bytes_ += cost;
  auto& holds = sources_[source];
  holds.of(kind) += cost;
  if (known) holds.known += cost;
}

void KeptRecords::discharge(const std::string& source, RowKind kind, std::uint64_t cost, bool known) {
  stored_bytes_ -= std::min(stored_bytes_, cost);
  if (kind == RowKind::Record) record_bytes_ -= std::min(record_bytes_, cost);
  const auto held = sources_.find(source);
  if (held == sources_.end()) return;
  auto& part = held->second.of(kind);
  part -= std::min(part, cost);
  if (known) held->second.known -= std::min(held->second.known, cost);
  if (held->second.total() == 0) sources_.erase(held);
}

KeptRecords::Holding KeptRecords::holding(const std::string& source) const {
  const auto held = sources_.find(source);
  return held == sources_.end() ? Holding{} : held->second;
}

template <class Key>
Result<KeptRecords::StoredRow> KeptRecords::stored_row(std::string_view sql, const Key& key) {
  auto statement = connection_->prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, key); !bound) return tl::unexpected(bound.error());
  return statement->query_row([](const Statement& row) -> Result<KeptRow> {
    auto length = row.column_int(0);
    auto source = row.column_text(1);
    auto known = row.column_int(2);
    if (!length) return tl::unexpected(length.error());
    if (!source) return tl::unexpected(source.error());
    if (!known) return tl::unexpected(known.error());
    return KeptRow{static_cast<std::uint64_t>(*length), std::move(*source), *known != 0};
  });
}

// A rewritten record keeps its mark of a key come back (the writes say so), so the new row is
// known exactly when the old one was.
void KeptRecords::replace_charge(const StoredRow& old, const std::string& source, RowKind kind, std::uint64_t length) {
  if (old) discharge(old->source, kind, row_cost(old->length), old->known);
  charge(source, kind, row_cost(length), old && old->known);
}

void KeptRecords::replace_bookkeeping_charge(const StoredRow& old, const std::string& source, RowKind kind) {
  if (old) discharge(old->source, kind, kBookkeepingCost);
  charge(source, kind, kBookkeepingCost);
}

// ---- the budget ---------------------------------------------------------------------------

Result<bool> KeptRecords::make_room(const std::string& source, std::uint64_t added, RowKind kind,
                                    const Budget& budget) {
  // Everything that is to go is planned first, on the holdings as they would become, and goes
  // only once the write is sure to fit: a write refused removes nothing.
  if (kind == RowKind::Record && holding(source).records + added > budget.max_bytes / kRecordShare) return false;
  const std::uint64_t part = budget.max_bytes / kRecordsPart;
  const auto records_over = [&] { return kind == RowKind::Record && record_bytes_ + added > part; };
  if (!records_over() && stored_bytes_ + added <= budget.max_bytes) return true;
  if (auto dropped = drop_spent_bookkeeping(budget); !dropped) return tl::unexpected(dropped.error());
  Planned planned;
  std::vector<Eviction> plan;
  std::uint64_t freed = 0;
  if (records_over()) {
    auto planned_records =
        plan_record_room(source, added, record_bytes_ + added - part, known_share(budget), planned, plan);
    if (!planned_records) return tl::unexpected(planned_records.error());
    if (!*planned_records) return false;
    for (const auto& row : plan) freed += row.cost;
  }
  if (stored_bytes_ + added > budget.max_bytes + freed) {
    auto planned_items =
        plan_item_room(source, added, kind, stored_bytes_ + added - budget.max_bytes - freed, planned, plan);
    if (!planned_items) return tl::unexpected(planned_items.error());
    if (!*planned_items) return false;
  }
  if (auto evicted = evict(plan, budget.now); !evicted) return tl::unexpected(evicted.error());
  return true;
}

KeptRecords::Holding& KeptRecords::planned_holding(Planned& planned, const std::string& name) const {
  return planned.try_emplace(name, holding(name)).first->second;
}

std::uint64_t KeptRecords::known_share(const Budget& budget) const {
  const auto holders =
      std::count_if(sources_.begin(), sources_.end(), [](const auto& held) { return held.second.known > 0; });
  return budget.max_bytes / kKnownPart / static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(holders, 1));
}

Result<bool> KeptRecords::plan_record_room(const std::string& source, std::uint64_t added, std::uint64_t needed,
                                           std::uint64_t known_share, Planned& planned, std::vector<Eviction>& plan) {
  // The writer's records once the write is done: nobody is pushed below that.
  const std::uint64_t level = holding(source).records + added;
  std::unordered_set<std::string> spent;
  for (std::uint64_t freed = 0; freed < needed;) {
    const std::string* heaviest = nullptr;
    std::uint64_t most = level;
    for (const auto& [name, kept] : sources_) {
      if (name == source || spent.contains(name)) continue;
      const auto records = planned_holding(planned, name).records;
      if (records > most) heaviest = &name, most = records;
    }
    if (heaviest == nullptr) return false;
    // The smallest record that gives what is still needed goes, so that no more goes than the
    // write takes; without one, the largest, and the search goes on. Records of known keys go
    // only while the requester holds more of them than its share.
    auto& holds = planned_holding(planned, *heaviest);
    auto row = next_record(*heaviest, needed - freed, plan, holds.known > known_share);
    if (!row) return tl::unexpected(row.error());
    if (!*row) {
      // What it holds beyond its rows is its keys' last times and its share of known keys'
      // records, which never go for room.
      spent.insert(*heaviest);
      continue;
    }
    holds.records -= std::min(holds.records, (*row)->cost);
    if ((*row)->known) holds.known -= std::min(holds.known, (*row)->cost);
    freed += (*row)->cost;
    plan.push_back(std::move(**row));
  }
  return true;
}

Result<bool> KeptRecords::plan_item_room(const std::string& source, std::uint64_t added, RowKind kind,
                                         std::uint64_t needed, Planned& planned, std::vector<Eviction>& plan) {
  std::unordered_map<std::string, std::vector<Eviction>> queued;
  std::unordered_map<std::string, std::uint64_t> read;
  std::unordered_set<std::string> spent;
  for (std::uint64_t freed = 0; freed < needed;) {
    // Items go first of whoever holds the most, while that one would still hold more than the
    // writer once the write is done: a requester can push the others down to its own share,
    // never below it. A record may then take the place of what its own requester posted.
    const std::uint64_t level = planned_holding(planned, source).total() + added;
    const std::string* heaviest = nullptr;
    std::uint64_t most = 0;
    for (const auto& [name, kept] : sources_) {
      if (name == source || spent.contains(name)) continue;
      const auto& holds = planned_holding(planned, name);
      if (holds.items == 0 || (heaviest != nullptr && holds.total() <= most)) continue;
      heaviest = &name;
      most = holds.total();
    }
    if (heaviest == nullptr || most <= level) {
      if (kind != RowKind::Record || planned_holding(planned, source).items == 0 || spent.contains(source)) return false;
      heaviest = &source;
    }
    auto& next = queued[*heaviest];
    if (next.empty()) {
      auto rows = next_items(*heaviest, read[*heaviest]);
      if (!rows) return tl::unexpected(rows.error());
      if (rows->empty()) {
        spent.insert(*heaviest);
        continue;
      }
      read[*heaviest] += rows->size();
      next.assign(std::make_move_iterator(rows->rbegin()), std::make_move_iterator(rows->rend()));
    }
    Eviction row = std::move(next.back());
    next.pop_back();
    auto& holds = planned_holding(planned, row.source);
    holds.items -= std::min(holds.items, row.cost);
    freed += row.cost;
    plan.push_back(std::move(row));
  }
  return true;
}

Result<std::optional<KeptRecords::Eviction>> KeptRecords::next_record(const std::string& source, std::uint64_t needed,
                                                                      const std::vector<Eviction>& plan,
                                                                      bool known_may_go) {
  // The records of keys the node does not know, and those of known keys when they may go
  // (?4), these last.
  static constexpr const char* kUnion =
      "SELECT t, rowid, len, returned FROM ("
      " SELECT 0 AS t, rowid, LENGTH(record) AS len, written, returned FROM deliveries"
      "  WHERE source = ?1 AND returned <= ?4"
      " UNION ALL SELECT 1, rowid, LENGTH(blob), written, returned FROM slots WHERE source = ?1 AND returned <= ?4"
      " UNION ALL SELECT 2, rowid, LENGTH(blob), written, returned FROM indexes WHERE source = ?1 AND returned <= ?4)";
  std::int64_t taken = 0;
  for (const auto& row : plan) taken += row.source == source;
  // The first of the rows `sql` selects that is not taken yet; at most `taken` rows are.
  const auto first_left = [&](const std::string& sql, std::int64_t bound) -> Result<std::optional<Eviction>> {
    auto statement = connection_->prepare(sql);
    if (!statement) return tl::unexpected(statement.error());
    if (auto bound_ok = statement->bind_all(source, bound, taken + 1, std::int64_t{known_may_go}); !bound_ok) {
      return tl::unexpected(bound_ok.error());
    }
    auto rows = statement->query_rows([&](const Statement& row) -> Result<Eviction> {
      auto table = row.column_int(0);
      auto rowid = row.column_int(1);
      auto length = row.column_int(2);
      auto known = row.column_int(3);
      if (!table) return tl::unexpected(table.error());
      if (!rowid) return tl::unexpected(rowid.error());
      if (!length) return tl::unexpected(length.error());
      if (!known) return tl::unexpected(known.error());
      return Eviction{kRecordTables[std::clamp<std::int64_t>(*table, 0, 2)].name,
                      *rowid,
                      source,
                      row_cost(static_cast<std::uint64_t>(*length)),
                      {},
                      *known != 0};
    });
    if (!rows) return tl::unexpected(rows.error());
    for (auto& row : *rows) {
      const bool planned = std::any_of(plan.begin(), plan.end(), [&](const Eviction& other) {
        return other.rowid == row.rowid && std::string_view(other.table) == row.table;
      });
      if (!planned) return std::optional<Eviction>(std::move(row));
    }
    return std::optional<Eviction>();
  };
  // The smallest record that gives what is needed, else the largest.
  const std::uint64_t length = needed > kRowCost ? needed - kRowCost : 0;
  auto enough = first_left(std::string(kUnion) + " WHERE len >= ?2 ORDER BY returned, len, written, t, rowid LIMIT ?3",
                           stored(length));
  if (!enough || *enough) return enough;
  return first_left(std::string(kUnion) + " WHERE len >= ?2 ORDER BY returned, len DESC, written, t, rowid LIMIT ?3",
                    0);
}

Result<std::vector<KeptRecords::Eviction>> KeptRecords::next_items(const std::string& source, std::uint64_t skip) {
  auto statement = connection_->prepare(
      "SELECT rowid, addr, LENGTH(blob) FROM items WHERE source = ?1 ORDER BY written, rowid LIMIT ?2 OFFSET ?3");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(source, kPlannedAtOnce, stored(skip)); !bound) {
    return tl::unexpected(bound.error());
  }
  return statement->query_rows([&](const Statement& row) -> Result<Eviction> {
    auto rowid = row.column_int(0);
    auto inbox = row.column_text(1);
    auto length = row.column_int(2);
    if (!rowid) return tl::unexpected(rowid.error());
    if (!inbox) return tl::unexpected(inbox.error());
    if (!length) return tl::unexpected(length.error());
    return Eviction{"items", *rowid, source, row_cost(static_cast<std::uint64_t>(*length)),
                    std::move(*inbox)};
  });
}

Result<void> KeptRecords::evict(const std::vector<Eviction>& plan, std::uint64_t now) {
  if (plan.empty()) return {};
  auto removed = in_transaction(*connection_, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    for (const auto& row : plan) {
      auto removal = connection.prepare(std::string("DELETE FROM ") + row.table + " WHERE rowid = ?1");
      if (!removal) return tl::unexpected(removal.error());
      if (auto bound = removal->bind(1, row.rowid); !bound) return bound;
      if (auto done = removal->execute(); !done) return tl::unexpected(done.error());
    }
    return {};
  });
  if (!removed) return removed;
  std::unordered_set<std::string> emptied;
  std::uint64_t records = 0;
  for (const auto& row : plan) {
    discharge(row.source, row.kind(), row.cost, row.known);
    if (row.kind() == RowKind::Item) emptied.insert(row.addr);
    records += row.kind() == RowKind::Record;
  }
  if (records > 0) spdlog::debug("[INBOX] {} records of the requester holding the most go to make room", records);
  for (const auto& addr : emptied) {
    if (auto dropped = drop_spent_inbox(addr, now); !dropped) return dropped;
  }
  return {};
}

Result<KeptRecords::InboxShares> KeptRecords::inbox_takes(std::string_view addr, const std::string& source) {
  auto statement = connection_->prepare("SELECT COUNT(*), source FROM items WHERE addr = ?1 GROUP BY source");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  auto counts = numbers_and_sources(*statement);
  if (!counts) return tl::unexpected(counts.error());
  InboxShares shares;
  for (auto& [count, name] : *counts) {
    shares.total += count;
    if (name == source) {
      shares.mine = count;
    } else if (!shares.heaviest || count > shares.most) {
      shares.heaviest = std::move(name);
      shares.most = count;
    }
  }
  return shares;
}

bool KeptRecords::InboxShares::takes(std::uint64_t limit) const { return total < limit || pushes_heaviest(); }

// A full inbox makes room as the budget does, by the count of items: a requester can push the
// others down to its own share of the inbox, never below it.
bool KeptRecords::InboxShares::pushes_heaviest() const { return heaviest && most > mine + 1; }

Result<bool> KeptRecords::make_inbox_room(std::string_view addr, const std::string& source, std::uint64_t limit,
                                          std::uint64_t now) {
  // Read again: making the node's room may have taken items of this very inbox.
  auto shares = inbox_takes(addr, source);
  if (!shares) return tl::unexpected(shares.error());
  if (shares->total < limit) return true;
  if (!shares->pushes_heaviest()) return false;
  return evict_oldest_item(*shares->heaviest, addr, now);
}

Result<bool> KeptRecords::evict_oldest_item(const std::string& source, std::string_view addr, std::uint64_t now) {
  auto statement = connection_->prepare(
      "SELECT rowid, LENGTH(blob) FROM items WHERE addr = ?2 AND source = ?1 ORDER BY ts LIMIT 1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(source, addr); !bound) return tl::unexpected(bound.error());
  auto found = statement->query_row([](const Statement& row) -> Result<std::pair<std::int64_t, std::uint64_t>> {
    auto rowid = row.column_int(0);
    auto length = row.column_int(1);
    if (!rowid) return tl::unexpected(rowid.error());
    if (!length) return tl::unexpected(length.error());
    return std::pair{*rowid, static_cast<std::uint64_t>(*length)};
  });
  if (!found) return tl::unexpected(found.error());
  if (!*found) return false;
  if (auto removed = evict({{"items", (*found)->first, source, row_cost((*found)->second),
                             std::string(addr)}},
                           now);
      !removed) {
    return tl::unexpected(removed.error());
  }
  return true;
}

// ---- bookkeeping --------------------------------------------------------------------------

Result<void> KeptRecords::drop_spent_inbox(std::string_view addr, std::uint64_t now) {
  auto spent = connection_->prepare(
      "SELECT source FROM inboxes WHERE addr = ?1 AND last_item_ts < ?2"
      " AND NOT EXISTS (SELECT 1 FROM items WHERE items.addr = inboxes.addr)");
  if (!spent) return tl::unexpected(spent.error());
  if (auto bound = spent->bind_all(addr, stored(now)); !bound) return bound;
  auto source = spent->query_row([](const Statement& row) { return row.column_text(0); });
  if (!source) return tl::unexpected(source.error());
  if (!*source) return {};
  auto removal = connection_->prepare("DELETE FROM inboxes WHERE addr = ?1");
  if (!removal) return tl::unexpected(removal.error());
  if (auto bound = removal->bind(1, addr); !bound) return bound;
  if (auto done = removal->execute(); !done) return tl::unexpected(done.error());
  discharge(**source, RowKind::InboxTime, kBookkeepingCost);
  return {};
}

Result<void> KeptRecords::drop_bookkeeping(const std::string& table, const std::string& where, std::int64_t bound) {
  using Counts = std::vector<std::pair<std::uint64_t, std::string>>;
  const auto drop = [&](Connection& connection) -> Result<Counts> {
    auto counted = connection.prepare("SELECT COUNT(*), source FROM " + table + " WHERE " + where + " GROUP BY source");
    if (!counted) return tl::unexpected(counted.error());
    if (auto bound_ok = counted->bind(1, bound); !bound_ok) return tl::unexpected(bound_ok.error());
    auto counts = numbers_and_sources(*counted);
    if (!counts || counts->empty()) return counts;
    auto removal = connection.prepare("DELETE FROM " + table + " WHERE " + where);
    if (!removal) return tl::unexpected(removal.error());
    if (auto bound_ok = removal->bind(1, bound); !bound_ok) return tl::unexpected(bound_ok.error());
    if (auto done = removal->execute(); !done) return tl::unexpected(done.error());
    return counts;
  };
  auto dropped = in_transaction(*connection_, TransactionKind::Immediate, drop);
  if (!dropped) return tl::unexpected(dropped.error());
  const RowKind kind = table == "inboxes" ? RowKind::InboxTime : RowKind::Record;
  for (const auto& [count, source] : *dropped) discharge(source, kind, count * kBookkeepingCost);
  return {};
}

Result<void> KeptRecords::drop_spent_bookkeeping(const Budget& budget) {
  // A request signed before `replays_before` is refused for its age, so the key's last time
  // no longer tells a replay from a new request; an inbox's last time matters only while a
  // new item could be given a time at or before it.
  if (auto keys = drop_bookkeeping("key_times", "ts < ?1", stored(budget.replays_before)); !keys) return keys;
  return drop_bookkeeping("inboxes",
                          "last_item_ts < ?1 AND NOT EXISTS (SELECT 1 FROM items WHERE items.addr = inboxes.addr)",
                          stored(budget.now));
}

// ---- signing times ------------------------------------------------------------------------

Result<std::optional<std::uint64_t>> KeptRecords::key_time(ByteView key) {
  auto statement = connection_->prepare("SELECT ts FROM key_times WHERE key = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, key); !bound) return tl::unexpected(bound.error());
  return single_number(*statement);
}

Result<void> KeptRecords::note_key_time(ByteView key, std::uint64_t time, std::uint64_t now,
                                        const std::string& source) {
  auto old = stored_row("SELECT 0, source, 0 FROM key_times WHERE key = ?1", key);
  if (!old) return tl::unexpected(old.error());
  auto statement =
      connection_->prepare("INSERT OR REPLACE INTO key_times(key, ts, written, source) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(key, stored(time), stored(now), source); !bound) return bound;
  auto done = statement->execute();
  if (!done) return tl::unexpected(done.error());
  replace_bookkeeping_charge(*old, source, RowKind::Record);
  return {};
}

Result<bool> KeptRecords::knows_key(ByteView key, std::string_view address) {
  auto statement = connection_->prepare(
      "SELECT EXISTS(SELECT 1 FROM deliveries WHERE addr = ?1 AND returned = 1)"
      " OR EXISTS(SELECT 1 FROM indexes WHERE addr = ?1 AND returned = 1)"
      " OR EXISTS(SELECT 1 FROM slots WHERE owner = ?2 AND returned = 1)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(address, key); !bound) return tl::unexpected(bound.error());
  auto known = single_number(*statement);
  if (!known) return tl::unexpected(known.error());
  return known->value_or(0) != 0;
}

Result<void> KeptRecords::note_return(ByteView key, std::string_view address, std::uint64_t now,
                                      std::uint64_t gap) {
  // Nothing is written unless a row of the key is still to be marked and the key has earned it:
  // one of its rows was kept `gap` ago or more, or it is known already (a row it added since).
  auto due = connection_->prepare(
      "SELECT EXISTS(SELECT 1 FROM deliveries WHERE addr = ?1 AND returned = 0)"
      " OR EXISTS(SELECT 1 FROM indexes WHERE addr = ?1 AND returned = 0)"
      " OR EXISTS(SELECT 1 FROM slots WHERE owner = ?2 AND returned = 0),"
      " EXISTS(SELECT 1 FROM deliveries WHERE addr = ?1 AND (returned = 1 OR since <= ?3))"
      " OR EXISTS(SELECT 1 FROM indexes WHERE addr = ?1 AND (returned = 1 OR since <= ?3))"
      " OR EXISTS(SELECT 1 FROM slots WHERE owner = ?2 AND (returned = 1 OR since <= ?3))");
  if (!due) return tl::unexpected(due.error());
  const std::uint64_t cutoff = now >= gap ? now - gap : 0;
  if (auto bound = due->bind_all(address, key, stored(cutoff)); !bound) return bound;
  auto verdict = due->query_row([](const Statement& row) -> Result<bool> {
    auto unmarked = row.column_int(0);
    auto earned = row.column_int(1);
    if (!unmarked) return tl::unexpected(unmarked.error());
    if (!earned) return tl::unexpected(earned.error());
    return *unmarked != 0 && *earned != 0;
  });
  if (!verdict) return tl::unexpected(verdict.error());
  if (!verdict->value_or(false)) return {};
  // What the marked rows cost, by requester: it counts as known once the marks are written.
  std::vector<std::pair<std::uint64_t, std::string>> marked;
  auto done = in_transaction(*connection_, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    marked.clear();
    for (const auto& table : kRecordTables) {
      const std::string where = std::string(" WHERE ") + table.key_column + " = ?1 AND returned = 0";
      auto costs = connection.prepare(std::string("SELECT ") + table.bytes + " + " + std::to_string(kRowCost) +
                                      ", source FROM " + table.name + where);
      auto mark = connection.prepare(std::string("UPDATE ") + table.name + " SET returned = 1" + where);
      if (!costs) return tl::unexpected(costs.error());
      if (!mark) return tl::unexpected(mark.error());
      auto bound = table.by_address ? costs->bind(1, address) : costs->bind(1, key);
      if (!bound) return bound;
      auto rows = numbers_and_sources(*costs);
      if (!rows) return tl::unexpected(rows.error());
      marked.insert(marked.end(), rows->begin(), rows->end());
      bound = table.by_address ? mark->bind(1, address) : mark->bind(1, key);
      if (!bound) return bound;
      if (auto executed = mark->execute(); !executed) return tl::unexpected(executed.error());
    }
    return {};
  });
  if (!done) return done;
  for (const auto& [cost, source] : marked) sources_[source].known += cost;
  return {};
}

// ---- inbox items --------------------------------------------------------------------------

Result<std::optional<std::uint64_t>> KeptRecords::last_item_time(std::string_view addr) {
  auto statement = connection_->prepare("SELECT last_item_ts FROM inboxes WHERE addr = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  return single_number(*statement);
}

Result<void> KeptRecords::add_item(std::string_view addr, const store_wire::Item& item, std::uint64_t now,
                                   const std::string& source) {
  auto inbox = stored_row("SELECT 0, source, 0 FROM inboxes WHERE addr = ?1", addr);
  if (!inbox) return tl::unexpected(inbox.error());
  auto added = in_transaction(*connection_, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    auto insert =
        connection.prepare("INSERT INTO items(addr, id, ts, blob, written, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return tl::unexpected(insert.error());
    if (auto bound = insert->bind_all(addr, item.id, stored(item.ts), item.blob, stored(now), source); !bound) {
      return bound;
    }
    if (auto done = insert->execute(); !done) return tl::unexpected(done.error());
    auto mark = connection.prepare(
        "INSERT OR REPLACE INTO inboxes(addr, last_item_ts, written, source) VALUES (?1, ?2, ?3, ?4)");
    if (!mark) return tl::unexpected(mark.error());
    if (auto bound = mark->bind_all(addr, stored(item.ts), stored(now), source); !bound) return bound;
    if (auto done = mark->execute(); !done) return tl::unexpected(done.error());
    return {};
  });
  if (!added) return added;
  charge(source, RowKind::Item, row_cost(item.blob.size()));
  replace_bookkeeping_charge(*inbox, source, RowKind::InboxTime);
  return {};
}

Result<std::vector<store_wire::Item>> KeptRecords::items_after(std::string_view addr, std::uint64_t after,
                                                               std::uint32_t limit) {
  auto statement = connection_->prepare(
      "SELECT id, ts, blob FROM items WHERE addr = ?1 AND ts > ?2 ORDER BY ts ASC LIMIT ?3");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, stored(after), static_cast<std::int64_t>(limit)); !bound) {
    return tl::unexpected(bound.error());
  }
  return statement->query_rows([](const Statement& row) -> Result<store_wire::Item> {
    auto id = row.column_text(0);
    auto ts = row.column_int(1);
    auto blob = row.column_blob(2);
    if (!id) return tl::unexpected(id.error());
    if (!ts) return tl::unexpected(ts.error());
    if (!blob) return tl::unexpected(blob.error());
    return store_wire::Item{std::move(*id), static_cast<std::uint64_t>(*ts), std::move(*blob)};
  });
}

Result<bool> KeptRecords::delete_item(std::string_view addr, std::string_view id, std::uint64_t now) {
  auto size = connection_->prepare("SELECT LENGTH(blob), source FROM items WHERE addr = ?1 AND id = ?2");
  if (!size) return tl::unexpected(size.error());
  if (auto bound = size->bind_all(addr, id); !bound) return tl::unexpected(bound.error());
  auto found = numbers_and_sources(*size);
  if (!found) return tl::unexpected(found.error());
  if (found->empty()) return false;
  auto statement = connection_->prepare("DELETE FROM items WHERE addr = ?1 AND id = ?2");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, id); !bound) return tl::unexpected(bound.error());
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  discharge(found->front().second, RowKind::Item, row_cost(found->front().first));
  // The item is gone whatever comes of its inbox's row, which the next sweep takes otherwise.
  if (auto dropped = drop_spent_inbox(addr, now); !dropped) {
    spdlog::debug("[INBOX] the last time of an emptied inbox stays for now: {}", dropped.error().message);
  }
  return true;
}

// ---- delivery records, contact slots, index blobs -----------------------------------------

Result<std::optional<Bytes>> KeptRecords::delivery(std::string_view addr) {
  auto statement = connection_->prepare("SELECT record FROM deliveries WHERE addr = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  return statement->query_row([](const Statement& row) { return row.column_blob(0); });
}

Result<void> KeptRecords::put_delivery(std::string_view addr, ByteView record, std::uint64_t now,
                                       const std::string& source) {
  auto old = stored_row("SELECT LENGTH(record), source, returned FROM deliveries WHERE addr = ?1", addr);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare(
      "INSERT OR REPLACE INTO deliveries(addr, record, written, source, since, returned) VALUES (?1, ?2, ?3, ?4,"
      " COALESCE((SELECT since FROM deliveries WHERE addr = ?1), ?3),"
      " COALESCE((SELECT returned FROM deliveries WHERE addr = ?1), 0))");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, record, stored(now), source); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  replace_charge(*old, source, RowKind::Record, record.size());
  return {};
}

Result<std::optional<KeptSlot>> KeptRecords::slot(std::string_view k) {
  auto statement = connection_->prepare("SELECT owner, blob FROM slots WHERE k = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, k); !bound) return tl::unexpected(bound.error());
  return statement->query_row([](const Statement& row) -> Result<KeptSlot> {
    auto owner = row.column_blob(0);
    auto blob = row.column_blob(1);
    if (!owner) return tl::unexpected(owner.error());
    if (!blob) return tl::unexpected(blob.error());
    return KeptSlot{std::move(*owner), std::move(*blob)};
  });
}

Result<void> KeptRecords::put_slot(std::string_view k, ByteView owner, ByteView blob, std::uint64_t now,
                                   const std::string& source) {
  auto old = stored_row("SELECT LENGTH(blob), source, returned FROM slots WHERE k = ?1", k);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare(
      "INSERT OR REPLACE INTO slots(k, owner, blob, written, source, since, returned)"
      " VALUES (?1, ?2, ?3, ?4, ?5, COALESCE((SELECT since FROM slots WHERE k = ?1), ?4),"
      " COALESCE((SELECT returned FROM slots WHERE k = ?1), 0))");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(k, owner, blob, stored(now), source); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  replace_charge(*old, source, RowKind::Record, blob.size());
  return {};
}

Result<bool> KeptRecords::delete_slot(std::string_view k) {
  auto old = stored_row("SELECT LENGTH(blob), source, returned FROM slots WHERE k = ?1", k);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare("DELETE FROM slots WHERE k = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, k); !bound) return tl::unexpected(bound.error());
  auto done = statement->execute();
  if (!done) return tl::unexpected(done.error());
  if (*old) discharge((*old)->source, RowKind::Record, row_cost((*old)->length), (*old)->known);
  return *done > 0;
}

Result<std::optional<KeptIndex>> KeptRecords::index(std::string_view addr) {
  auto statement = connection_->prepare("SELECT version, blob FROM indexes WHERE addr = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  return statement->query_row([](const Statement& row) -> Result<KeptIndex> {
    auto version = row.column_int(0);
    auto blob = row.column_blob(1);
    if (!version) return tl::unexpected(version.error());
    if (!blob) return tl::unexpected(blob.error());
    return KeptIndex{static_cast<std::uint64_t>(*version), std::move(*blob)};
  });
}

Result<void> KeptRecords::put_index(std::string_view addr, std::uint64_t version, ByteView blob, std::uint64_t now,
                                    const std::string& source) {
  auto old = stored_row("SELECT LENGTH(blob), source, returned FROM indexes WHERE addr = ?1", addr);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare(
      "INSERT OR REPLACE INTO indexes(addr, version, blob, written, source, since, returned)"
      " VALUES (?1, ?2, ?3, ?4, ?5, COALESCE((SELECT since FROM indexes WHERE addr = ?1), ?4),"
      " COALESCE((SELECT returned FROM indexes WHERE addr = ?1), 0))");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, stored(version), blob, stored(now), source); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  replace_charge(*old, source, RowKind::Record, blob.size());
  return {};
}

Result<void> KeptRecords::atomically(const std::function<Result<void>()>& body) {
  auto done = in_transaction(*connection_, TransactionKind::Immediate, [&](Connection&) { return body(); });
  if (done) return done;
  // What the writes charged went back with them.
  if (auto counted = count_stored_bytes(); !counted) {
    spdlog::warn("[INBOX] no se pudo contar lo guardado: {}", counted.error().message);
  }
  return done;
}

// ---- expiry -------------------------------------------------------------------------------

Result<std::uint64_t> KeptRecords::expire(std::uint64_t cutoff) {
  std::uint64_t rows = 0;
  const auto sweep = [&](Connection& connection) -> Result<std::uint64_t> {
    std::uint64_t count = 0;
    for (const auto& table : kTables) {
      auto statement = connection.prepare_uncached(std::string("DELETE FROM ") + table.name + " WHERE written < ?1");
      if (!statement) return tl::unexpected(statement.error());
      if (auto bound = statement->bind(1, stored(cutoff)); !bound) return tl::unexpected(bound.error());
      auto done = statement->execute();
      if (!done) return tl::unexpected(done.error());
      rows += static_cast<std::uint64_t>(*done);
      // The inbox's time and the key's time are bookkeeping, not records anyone wrote.
      if (!table.bookkeeping) count += static_cast<std::uint64_t>(*done);
    }
    return count;
  };
  auto removed = in_transaction(*connection_, TransactionKind::Immediate, sweep);
  if (!removed) return removed;
  if (rows > 0) {
    if (auto counted = count_stored_bytes(); !counted) return tl::unexpected(counted.error());
  }
  return removed;
}

// ---- a full disk --------------------------------------------------------------------------

bool KeptRecords::disk_full(const Error& error) {
  return error.message.find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos;
}

Result<void> KeptRecords::use_reserve() {
  if (!folder_) return {};
  ::unlink((*folder_ / kDiskReserveFile).c_str());
  short_of_disk_ = true;
  return connection_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void KeptRecords::restore_reserve() {
  if (!folder_ || !short_of_disk_) return;
  // The log first, for room to move pages in; then the free pages back to the disk, which
  // takes effect when the log is copied again.
  for (const char* step :
       {"PRAGMA wal_checkpoint(TRUNCATE)", "PRAGMA incremental_vacuum", "PRAGMA wal_checkpoint(TRUNCATE)"}) {
    if (auto done = connection_->exec(step); !done) {
      spdlog::debug("[INBOX] {} failed: {}", step, done.error().message);
      return;
    }
  }
  make_reserve();
}

void KeptRecords::make_reserve() {
  const auto path = *folder_ / kDiskReserveFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool made = fd >= 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(kDiskReserve)) == 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!made) ::unlink(path.c_str());
  short_of_disk_ = !made;
}

}  // namespace corvetail::core
