#include "core/node/kept_records.hpp"

#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/sqlite/statement.hpp"

namespace corvetail::core {

namespace {

// An acknowledged write must survive a crash of the machine too: the owner was told it is kept.
constexpr const char* kFilePragmas = "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;PRAGMA busy_timeout=5000;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items(addr TEXT NOT NULL, id TEXT NOT NULL, ts INTEGER NOT NULL,"
    " blob BLOB NOT NULL, written INTEGER NOT NULL, PRIMARY KEY(addr, id));"
    "CREATE INDEX IF NOT EXISTS items_by_time ON items(addr, ts);"
    "CREATE INDEX IF NOT EXISTS items_by_written ON items(written);"
    "CREATE TABLE IF NOT EXISTS inboxes(addr TEXT PRIMARY KEY, last_item_ts INTEGER NOT NULL,"
    " written INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS deliveries(addr TEXT PRIMARY KEY, record BLOB NOT NULL, written INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS slots(k TEXT PRIMARY KEY, owner BLOB NOT NULL, blob BLOB NOT NULL,"
    " written INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS indexes(addr TEXT PRIMARY KEY, version INTEGER NOT NULL, blob BLOB NOT NULL,"
    " written INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS key_times(key BLOB PRIMARY KEY, ts INTEGER NOT NULL, written INTEGER NOT NULL);";

constexpr const char* kTables[] = {"items", "inboxes", "deliveries", "slots", "indexes", "key_times"};

std::int64_t stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }

Result<std::optional<std::uint64_t>> single_number(Statement& statement) {
  return statement.query_row([](const Statement& row) -> Result<std::uint64_t> {
    auto value = row.column_int(0);
    if (!value) return tl::unexpected(value.error());
    return static_cast<std::uint64_t>(*value);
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
  if (auto counted = records->count_stored_bytes(); !counted) return tl::unexpected(counted.error());
  return records;
}

Result<void> KeptRecords::count_stored_bytes() {
  auto statement = connection_->prepare(
      "SELECT (SELECT IFNULL(SUM(LENGTH(blob)), 0) FROM items)"
      " + (SELECT IFNULL(SUM(LENGTH(record)), 0) FROM deliveries)"
      " + (SELECT IFNULL(SUM(LENGTH(blob)), 0) FROM slots) + (SELECT IFNULL(SUM(LENGTH(blob)), 0) FROM indexes)");
  if (!statement) return tl::unexpected(statement.error());
  auto total = single_number(*statement);
  if (!total) return tl::unexpected(total.error());
  stored_bytes_ = total->value_or(0);
  return {};
}

Result<std::uint64_t> KeptRecords::stored_length(std::string_view sql, std::string_view key) {
  auto statement = connection_->prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, key); !bound) return tl::unexpected(bound.error());
  auto length = single_number(*statement);
  if (!length) return tl::unexpected(length.error());
  return length->value_or(0);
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

Result<void> KeptRecords::add_item(std::string_view addr, const store_wire::Item& item, std::uint64_t now) {
  auto added = in_transaction(*connection_, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    auto insert = connection.prepare("INSERT INTO items(addr, id, ts, blob, written) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return tl::unexpected(insert.error());
    if (auto bound = insert->bind_all(addr, item.id, stored(item.ts), item.blob, stored(now)); !bound) return bound;
    if (auto done = insert->execute(); !done) return tl::unexpected(done.error());
    auto mark = connection.prepare("INSERT OR REPLACE INTO inboxes(addr, last_item_ts, written) VALUES (?1, ?2, ?3)");
    if (!mark) return tl::unexpected(mark.error());
    if (auto bound = mark->bind_all(addr, stored(item.ts), stored(now)); !bound) return bound;
    if (auto done = mark->execute(); !done) return tl::unexpected(done.error());
    return {};
  });
  if (!added) return added;
  stored_bytes_ += item.blob.size();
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
  auto size = connection_->prepare("SELECT LENGTH(blob) FROM items WHERE addr = ?1 AND id = ?2");
  if (!size) return tl::unexpected(size.error());
  if (auto bound = size->bind_all(addr, id); !bound) return tl::unexpected(bound.error());
  auto found = single_number(*size);
  if (!found) return tl::unexpected(found.error());
  if (!*found) return false;
  auto statement = connection_->prepare("DELETE FROM items WHERE addr = ?1 AND id = ?2");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, id); !bound) return tl::unexpected(bound.error());
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  stored_bytes_ -= **found;
  return true;
}

// ---- delivery records, contact slots, index blobs -----------------------------------------

Result<std::optional<Bytes>> KeptRecords::delivery(std::string_view addr) {
  auto statement = connection_->prepare("SELECT record FROM deliveries WHERE addr = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, addr); !bound) return tl::unexpected(bound.error());
  return statement->query_row([](const Statement& row) { return row.column_blob(0); });
}

Result<void> KeptRecords::put_delivery(std::string_view addr, ByteView record, std::uint64_t now) {
  auto old = stored_length("SELECT LENGTH(record) FROM deliveries WHERE addr = ?1", addr);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare("INSERT OR REPLACE INTO deliveries(addr, record, written) VALUES (?1, ?2, ?3)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, record, stored(now)); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  stored_bytes_ = stored_bytes_ - *old + record.size();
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

Result<void> KeptRecords::put_slot(std::string_view k, ByteView owner, ByteView blob, std::uint64_t now) {
  auto old = stored_length("SELECT LENGTH(blob) FROM slots WHERE k = ?1", k);
  if (!old) return tl::unexpected(old.error());
  auto statement =
      connection_->prepare("INSERT OR REPLACE INTO slots(k, owner, blob, written) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(k, owner, blob, stored(now)); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  stored_bytes_ = stored_bytes_ - *old + blob.size();
  return {};
}

Result<bool> KeptRecords::delete_slot(std::string_view k) {
  auto old = stored_length("SELECT LENGTH(blob) FROM slots WHERE k = ?1", k);
  if (!old) return tl::unexpected(old.error());
  auto statement = connection_->prepare("DELETE FROM slots WHERE k = ?1");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind(1, k); !bound) return tl::unexpected(bound.error());
  auto done = statement->execute();
  if (!done) return tl::unexpected(done.error());
  stored_bytes_ -= *old;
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

Result<void> KeptRecords::put_index(std::string_view addr, std::uint64_t version, ByteView blob, std::uint64_t now) {
  auto old = stored_length("SELECT LENGTH(blob) FROM indexes WHERE addr = ?1", addr);
  if (!old) return tl::unexpected(old.error());
  auto statement =
      connection_->prepare("INSERT OR REPLACE INTO indexes(addr, version, blob, written) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return tl::unexpected(statement.error());
  if (auto bound = statement->bind_all(addr, stored(version), blob, stored(now)); !bound) return bound;
  if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  stored_bytes_ = stored_bytes_ - *old + blob.size();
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
