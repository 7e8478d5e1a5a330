#include "core/node/kept_records.hpp"

#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/sqlite/statement.hpp"

#include <algorithm>

namespace corvetail::core {

namespace {

// An acknowledged write must survive a crash of the machine too: the owner was told it is kept.
constexpr const char* kFilePragmas = "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;PRAGMA busy_timeout=5000;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items(addr TEXT NOT NULL, id TEXT NOT NULL, ts INTEGER NOT NULL,"
    " blob BLOB NOT NULL, written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '', PRIMARY KEY(addr, id));"
    "CREATE INDEX IF NOT EXISTS items_by_time ON items(addr, ts);"
    "CREATE INDEX IF NOT EXISTS items_by_written ON items(written);"
    "CREATE TABLE IF NOT EXISTS inboxes(addr TEXT PRIMARY KEY, last_item_ts INTEGER NOT NULL,"
    " written INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS deliveries(addr TEXT PRIMARY KEY, record BLOB NOT NULL, written INTEGER NOT NULL,"
    " source TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS slots(k TEXT PRIMARY KEY, owner BLOB NOT NULL, blob BLOB NOT NULL,"
    " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS indexes(addr TEXT PRIMARY KEY, version INTEGER NOT NULL, blob BLOB NOT NULL,"
    " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS key_times(key BLOB PRIMARY KEY, ts INTEGER NOT NULL, written INTEGER NOT NULL);";

/// The tables whose rows count against the budget, with the column of their bytes. Each row
/// names the requester that wrote it (databases of earlier versions get the column, their rows
/// the empty name).
struct CountedTable {
  const char* name;
  const char* bytes;
};
constexpr CountedTable kCounted[] = {{"items", "blob"}, {"deliveries", "record"}, {"slots", "blob"}, {"indexes", "blob"}};

constexpr const char* kTables[] = {"items", "inboxes", "deliveries", "slots", "indexes", "key_times"};

std::int64_t stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }

Result<std::optional<std::uint64_t>> single_number(Statement& statement) {
  return statement.query_row([](const Statement& row) -> Result<std::uint64_t> {
    auto value = row.column_int(0);
    if (!value) return tl::unexpected(value.error());
    return static_cast<std::uint64_t>(*value);
  });
}

/// A row's length and the requester that wrote it, or none.
Result<std::optional<std::pair<std::uint64_t, std::string>>> length_and_source(Statement& statement) {
  return statement.query_row([](const Statement& row) -> Result<std::pair<std::uint64_t, std::string>> {
    auto length = row.column_int(0);
    auto source = row.column_text(1);
    if (!length) return tl::unexpected(length.error());
    if (!source) return tl::unexpected(source.error());
    return std::pair{static_cast<std::uint64_t>(*length), std::move(*source)};
  });
}

}  // namespace

KeptRecords::KeptRecords(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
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
  std::unique_ptr<KeptRecords> records(new KeptRecords(std::move(*connection)));
  if (auto sourced = records->name_sources(); !sourced) return tl::unexpected(sourced.error());
  if (auto counted = records->count_stored_bytes(); !counted) return tl::unexpected(counted.error());
  return records;
}

Result<void> KeptRecords::name_sources() {
  for (const auto& table : kCounted) {
    auto has = connection_->prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = 'source'");
    if (!has) return tl::unexpected(has.error());
    if (auto bound = has->bind(1, table.name); !bound) return tl::unexpected(bound.error());
    auto count = single_number(*has);
    if (!count) return tl::unexpected(count.error());
    const std::string name(table.name);
    if (count->value_or(0) == 0) {
      auto added = connection_->exec("ALTER TABLE " + name + " ADD COLUMN source TEXT NOT NULL DEFAULT ''");
      if (!added) return tl::unexpected(added.error());
    }
    auto indexed =
        connection_->exec("CREATE INDEX IF NOT EXISTS " + name + "_by_source ON " + name + "(source, written)");
    if (!indexed) return tl::unexpected(indexed.error());
  }
  return {};
}

Result<void> KeptRecords::count_stored_bytes() {
  stored_bytes_ = 0;
  source_bytes_.clear();
  for (const auto& table : kCounted) {
    auto statement = connection_->prepare_uncached("SELECT SUM(LENGTH(" + std::string(table.bytes) +
                                                   ")), COUNT(*), source FROM " + table.name + " GROUP BY source");
    if (!statement) return tl::unexpected(statement.error());
    auto sums = statement->query_rows([](const Statement& row) -> Result<std::pair<std::uint64_t, std::string>> {
      auto bytes = row.column_int(0);
      auto rows = row.column_int(1);
      auto source = row.column_text(2);
      if (!bytes) return tl::unexpected(bytes.error());
      if (!rows) return tl::unexpected(rows.error());
      if (!source) return tl::unexpected(source.error());
      const auto count = static_cast<std::uint64_t>(*rows);
      return std::pair{static_cast<std::uint64_t>(*bytes) + count * kRowCost, std::move(*source)};
    });
    if (!sums) return tl::unexpected(sums.error());
    for (const auto& [cost, source] : *sums) charge(source, cost);
  }
  return {};
}

void KeptRecords::charge(const std::string& source, std::uint64_t cost) {
  stored_bytes_ += cost;
  source_bytes_[source] += cost;
}

void KeptRecords::discharge(const std::string& source, std::uint64_t cost) {
  stored_bytes_ -= std::min(stored_bytes_, cost);
  const auto held = source_bytes_.find(source);
  if (held == source_bytes_.end()) return;
  held->second -= std::min(held->second, cost);
  if (held->second == 0) source_bytes_.erase(held);
}

std::uint64_t KeptRecords::bytes_of(const std::string& source) const {
  const auto held = source_bytes_.find(source);
  return held == source_bytes_.end() ? 0 : held->second;
}

Result<std::optional<std::pair<std::uint64_t, std::string>>> KeptRecords::stored_row(std::string_view sql,
                                                                                      std::string_view key) {
  auto statement = connection_->prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, key); !bound) return tl::unexpected(bound.error());
  return length_and_source(*statement);
}

void KeptRecords::replace_charge(const std::optional<std::pair<std::uint64_t, std::string>>& old,
                                 const std::string& source, std::size_t length) {
  if (old) discharge(old->second, row_cost(old->first));
  charge(source, row_cost(length));
}

// ---- the budget ---------------------------------------------------------------------------

Result<bool> KeptRecords::make_room(const std::string& source, std::uint64_t added, std::uint64_t budget) {
  while (stored_bytes_ + added > budget) {
    // Room is made only at the cost of whoever holds the most, and only while that one would
    // still hold more than the writer once the write is done: a source can push the others
    // down to its own share, never below it.
    const auto heaviest = std::max_element(source_bytes_.begin(), source_bytes_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
    if (heaviest == source_bytes_.end() || heaviest->first == source) return false;
    if (heaviest->second <= bytes_of(source) + added) return false;
    auto evicted = evict_oldest(heaviest->first);
    if (!evicted) return tl::unexpected(evicted.error());
    if (!*evicted) return false;
  }
  return true;
}

Result<bool> KeptRecords::evict_oldest(const std::string& source) {
  std::string oldest;
  for (std::size_t i = 0; i < std::size(kCounted); ++i) {
    if (!oldest.empty()) oldest += " UNION ALL ";
    oldest += "SELECT * FROM (SELECT " + std::to_string(i) + ", rowid, written, LENGTH(" + kCounted[i].bytes +
              ") FROM " + kCounted[i].name + " WHERE source = ?1 ORDER BY written LIMIT 1)";
  }
  auto statement = connection_->prepare(oldest + " ORDER BY 3 LIMIT 1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, source); !bound) return tl::unexpected(bound.error());
  struct Found {
    std::size_t table;
    std::int64_t rowid;
    std::uint64_t length;
  };
  auto found = statement->query_row([](const Statement& row) -> Result<Found> {
    auto table = row.column_int(0);
    auto rowid = row.column_int(1);
    auto length = row.column_int(3);
    if (!table) return tl::unexpected(table.error());
    if (!rowid) return tl::unexpected(rowid.error());
    if (!length) return tl::unexpected(length.error());
    return Found{static_cast<std::size_t>(*table), *rowid, static_cast<std::uint64_t>(*length)};
  });
  if (!found) return tl::unexpected(found.error());
  if (!*found || (*found)->table >= std::size(kCounted)) return false;
  auto removal =
      connection_->prepare(std::string("DELETE FROM ") + kCounted[(*found)->table].name + " WHERE rowid = ?1");
  if (!removal) return tl::unexpected(removal.error());
  if (auto bound = removal->bind(1, (*found)->rowid); !bound) return tl::unexpected(bound.error());
  if (auto done = removal->execute(); !done) return tl::unexpected(done.error());
  discharge(source, row_cost((*found)->length));
  return true;
}

// ---- signing times ------------------------------------------------------------------------

Result<std::optional<std::uint64_t>> KeptRecords::key_time(ByteView key) {
  auto statement = connection_->prepare("SELECT ts FROM key_times WHERE key = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, key); !bound) return tl::unexpected(bound.error());
  return single_number(*statement);
}

Result<void> KeptRecords::note_key_time(ByteView key, std::uint64_t time, std::uint64_t now) {
  auto statement = connection_->prepare("INSERT OR REPLACE INTO key_times(key, ts, written) VALUES (?1, ?2, ?3)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(key, stored(time), stored(now)); !bound) return bound;
  auto done = statement->execute();
  if (!done) return tl::unexpected(done.error());
  return {};
}

// ---- inbox items --------------------------------------------------------------------------

Result<std::optional<std::uint64_t>> KeptRecords::last_item_time(std::string_view addr) {
  auto statement = connection_->prepare("SELECT last_item_ts FROM inboxes WHERE addr = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  return single_number(*statement);
}

Result<std::uint64_t> KeptRecords::item_count(std::string_view addr) {
  auto statement = connection_->prepare("SELECT COUNT(*) FROM items WHERE addr = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  auto count = single_number(*statement);
  if (!count) return tl::unexpected(count.error());
  return count->value_or(0);
}

Result<void> KeptRecords::add_item(std::string_view addr, const store_wire::Item& item, std::uint64_t now,
                                   const std::string& source) {
  auto added = in_transaction(*connection_, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    auto insert =
        connection.prepare("INSERT INTO items(addr, id, ts, blob, written, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return tl::unexpected(insert.error());
    if (auto bound = insert->bind_all(addr, item.id, stored(item.ts), item.blob, stored(now), source); !bound) {
      return bound;
    }
    if (auto done = insert->execute(); !done) return tl::unexpected(done.error());
    auto mark = connection.prepare("INSERT OR REPLACE INTO inboxes(addr, last_item_ts, written) VALUES (?1, ?2, ?3)");
    if (!mark) return tl::unexpected(mark.error());
    if (auto bound = mark->bind_all(addr, stored(item.ts), stored(now)); !bound) return bound;
    if (auto done = mark->execute(); !done) return tl::unexpected(done.error());
    return {};
  });
  if (!added) return added;
  charge(source, row_cost(item.blob.size()));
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

Result<bool> KeptRecords::delete_item(std::string_view addr, std::string_view id) {
  auto size = connection_->prepare("SELECT LENGTH(blob), source FROM items WHERE addr = ?1 AND id = ?2");
  if (!size) return tl::unexpected(size.error());
  if (auto bound = size->bind_all(addr, id); !bound) return tl::unexpected(bound.error());
  auto found = length_and_source(*size);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return false;
  auto statement = connection_->prepare("DELETE FROM items WHERE addr = ?1 AND id = ?2");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, id); !bound) return tl::unexpected(bound.error());
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  discharge((*found)->second, row_cost((*found)->first));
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
  auto old = stored_row("SELECT LENGTH(record), source FROM deliveries WHERE addr = ?1", addr);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare(
      "INSERT OR REPLACE INTO deliveries(addr, record, written, source) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, record, stored(now), source); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  replace_charge(*old, source, record.size());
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
  auto old = stored_row("SELECT LENGTH(blob), source FROM slots WHERE k = ?1", k);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare(
      "INSERT OR REPLACE INTO slots(k, owner, blob, written, source) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(k, owner, blob, stored(now), source); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  replace_charge(*old, source, blob.size());
  return {};
}

Result<bool> KeptRecords::delete_slot(std::string_view k) {
  auto old = stored_row("SELECT LENGTH(blob), source FROM slots WHERE k = ?1", k);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare("DELETE FROM slots WHERE k = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, k); !bound) return tl::unexpected(bound.error());
  auto done = statement->execute();
  if (!done) return tl::unexpected(done.error());
  if (*old) discharge((*old)->second, row_cost((*old)->first));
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
  auto old = stored_row("SELECT LENGTH(blob), source FROM indexes WHERE addr = ?1", addr);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare(
      "INSERT OR REPLACE INTO indexes(addr, version, blob, written, source) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, stored(version), blob, stored(now), source); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  replace_charge(*old, source, blob.size());
  return {};
}

// ---- expiry -------------------------------------------------------------------------------

Result<std::uint64_t> KeptRecords::expire(std::uint64_t cutoff) {
  const auto sweep = [&](Connection& connection) -> Result<std::uint64_t> {
    std::uint64_t count = 0;
    for (const char* table : kTables) {
      auto statement = connection.prepare_uncached(std::string("DELETE FROM ") + table + " WHERE written < ?1");
      if (!statement) return tl::unexpected(statement.error());
      if (auto bound = statement->bind(1, stored(cutoff)); !bound) return tl::unexpected(bound.error());
      auto done = statement->execute();
      if (!done) return tl::unexpected(done.error());
      // The inbox's time and the key's time are bookkeeping, not records anyone wrote.
      if (std::string_view(table) != "inboxes" && std::string_view(table) != "key_times") {
        count += static_cast<std::uint64_t>(*done);
      }
    }
    return count;
  };
  auto removed = in_transaction(*connection_, TransactionKind::Immediate, sweep);
  if (!removed) return removed;
  if (*removed > 0) {
    if (auto counted = count_stored_bytes(); !counted) return tl::unexpected(counted.error());
  }
  return removed;
}

}  // namespace corvetail::core
