#include "core/store/sqlite/sqlite_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "core/identity/identity.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using corvetail::testing::TempFolder;

SqliteStorePtr open_or_die(const std::filesystem::path& folder) {
  auto store = open_store(folder);
  EXPECT_TRUE(store) << (store ? "" : store.error().message);
  return store ? *store : nullptr;
}

std::int64_t count(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->column_int(0).value_or(-1);
}

std::string schema_dump(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto stmt = reader->prepare("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
  auto rows = stmt->query_rows([](const Statement& row) { return row.column_text(0); });
  std::string dump;
  for (const auto& line : *rows) dump += line + "\n";
  return dump;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(ReadPoolSize, FollowsTheProcessorCountUpToEight) {
  struct Case {
    std::optional<unsigned> parallelism;
    std::size_t readers;
  };
  for (auto [parallelism, readers] : {Case{1, 1}, Case{4, 4}, Case{8, 8}, Case{16, 8}, Case{std::nullopt, 2}}) {
    EXPECT_EQ(read_pool_size(parallelism), readers) << parallelism.value_or(0);
  }
}

TEST(OpenStore, CreatesMissingFoldersPrivatelyAndReopensUnchanged) {
  TempFolder temp;
  auto folder = temp / "account" / "db";
  std::string first_schema;
  {
    auto store = open_or_die(folder);
    ASSERT_TRUE(store);
    first_schema = schema_dump(*store);
    EXPECT_GE(store->reader_count(), 1u);
    EXPECT_LE(store->reader_count(), 8u);
    EXPECT_EQ(mode_of(folder), 0700u);
    for (const char* name : {"corvetail.db", "corvetail.db-wal", "corvetail.db-shm"}) {
      EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    }
  }
  auto again = open_or_die(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(schema_dump(*again), first_schema);
}

TEST(OpenStore, TightensAFolderAndFileLeftOpenToOthers) {
  TempFolder temp;
  auto folder = temp / "db";
  { ASSERT_TRUE(open_or_die(folder)); }
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "corvetail.db").c_str(), 0644);
  auto store = open_or_die(folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "corvetail.db"), 0600u);
}

TEST(OpenStore, UnusableFilesFailWithAnErrorInsteadOfCrashing) {
  TempFolder temp;
  {
    auto garbage = temp / "garbage";
    std::filesystem::create_directories(garbage);
    std::ofstream(garbage / "corvetail.db", std::ios::binary) << std::string(8192, 'x');
    auto store = open_store(garbage);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find("not a database"), std::string::npos) << store.error().message;
  }
  {
    auto folder_as_file = temp / "dir";
    std::filesystem::create_directories(folder_as_file / "corvetail.db");
    auto store = open_store(folder_as_file);
    ASSERT_FALSE(store);
  }
  {
    auto file_as_folder = temp / "plain-file";
    std::ofstream(file_as_folder) << "x";
    auto store = open_store(file_as_folder);
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().message.starts_with("Failed to create storage dir ")) << store.error().message;
  }
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The account folder of a store folder, with or without an identity in it.
struct Account {
  TempFolder temp;
  std::filesystem::path store_folder = temp / "account" / "db";
  std::filesystem::path database = store_folder / kDatabaseFileName;

  void add_identity() const { std::ofstream(temp / "account" / kIdentityKeyFile) << "sealed key"; }
  void fill_store() const {
    auto store = open_or_die(store_folder);
    ASSERT_TRUE(store);
    auto writer = store->lock_writer();
    ASSERT_TRUE(writer->exec("INSERT INTO peers (peer_id, addrs_json) VALUES ('p', '[]')"));
  }
};

// A truncated or emptied store of an existing account would otherwise be taken for a new one
// and have the schema written over whatever might still be rescued.
TEST(OpenStore, AnExistingAccountsStoreWithoutItsContentsIsRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void(const Account&)> damage;
  };
  const Case cases[] = {
      {"truncated to 0 bytes", [](const Account& a) { std::filesystem::resize_file(a.database, 0); }},
      {"truncated to 1 byte", [](const Account& a) { std::filesystem::resize_file(a.database, 1); }},
      {"cut inside its first page", [](const Account& a) { std::filesystem::resize_file(a.database, 100); }},
      {"a database that never held a table",
       [](const Account& a) {
         std::filesystem::remove(a.database);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(a.database.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const Case& c : cases) {
    Account account;
    account.fill_store();
    account.add_identity();
    c.damage(account);
    const std::string before = file_bytes(account.database);

    auto store = open_store(account.store_folder);
    ASSERT_FALSE(store) << c.name;
    EXPECT_NE(store.error().message.find(account.database.string()), std::string::npos) << store.error().message;
    EXPECT_NE(store.error().message.find("empty or damaged"), std::string::npos) << store.error().message;
    EXPECT_EQ(file_bytes(account.database), before) << c.name;
  }
}

TEST(OpenStore, ANewStoreStartsOnlyWhereNothingIsLost) {
  {
    Account no_store_yet;  // the first start, or an identity restored from its phrase
    no_store_yet.add_identity();
    EXPECT_TRUE(open_or_die(no_store_yet.store_folder));
  }
  {
    Account no_account;  // a data root without an identity: whatever lies there is no one's store
    std::filesystem::create_directories(no_account.store_folder);
    std::ofstream(no_account.database, std::ios::binary) << "x";
    EXPECT_TRUE(open_or_die(no_account.store_folder));
  }
  {
    Account healthy;
    healthy.fill_store();
    healthy.add_identity();
    auto store = open_or_die(healthy.store_folder);
    ASSERT_TRUE(store);
    auto reader = store->acquire_read_connection();
    EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM peers"), 1);
  }
}

TEST(OpenStore, AMalformedStoreIsRefusedWithItsNameAndTheWayOut) {
  Account account;
  account.fill_store();
  account.add_identity();
  {
    // The schema's own page, after the file header, overwritten.
    std::fstream file(account.database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file << std::string(1000, '\xab');
  }
  const std::string before = file_bytes(account.database);
  auto store = open_store(account.store_folder);
  ASSERT_FALSE(store);
  const std::string& text = store.error().message;
  EXPECT_TRUE(text.starts_with("The store " + account.database.string() + " is damaged (")) << text;
  EXPECT_NE(text.find("malformed"), std::string::npos) << text;
  EXPECT_NE(text.find("Restore it from a copy, or move it away"), std::string::npos) << text;
  EXPECT_EQ(file_bytes(account.database), before);
}

// A store cut short of the pages its header counts would open and read them as zeros: it is
// refused as damaged, unless a write-ahead log still holds those pages, as after a crash during
// a checkpoint, which wrote page 1 (and so the new count) first and the file's end last.
TEST(OpenStore, AStoreShortOfItsPagesIsRefusedUnlessItsLogHoldsThem) {
  {
    Account account;
    account.fill_store();
    account.add_identity();
    ASSERT_FALSE(std::filesystem::exists(account.database.string() + "-wal")) << "a closed store keeps no log";
    std::filesystem::resize_file(account.database, std::filesystem::file_size(account.database) - 1);
    const std::string before = file_bytes(account.database);
    auto store = open_store(account.store_folder);
    ASSERT_FALSE(store);
    const std::string& text = store.error().message;
    EXPECT_TRUE(text.starts_with("The store " + account.database.string() + " is damaged (")) << text;
    EXPECT_NE(text.find("Restore it from a copy, or move it away"), std::string::npos) << text;
    EXPECT_EQ(file_bytes(account.database), before);
  }

  // A store killed with rows only in its log: the database file and the log as it left them.
  constexpr int kRows = 200;
  Account live;
  live.fill_store();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < kRows; ++i) {
    const std::string insert = "INSERT INTO peers (peer_id, addrs_json) VALUES ('row" + std::to_string(i) + "', '" +
                               std::string(2000, 'a') + "')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  const std::string crashed_database = file_bytes(live.database);
  const std::string crashed_log = file_bytes(live.database.string() + "-wal");
  sqlite3_close(db);

  struct Case {
    const char* name;
    bool checkpoint_began;  // page 1 of the log's last commit copied into the file
  };
  for (const Case& c : {Case{"the log pending", false}, Case{"a checkpoint cut after page 1", true}}) {
    SCOPED_TRACE(c.name);
    Account account;
    account.add_identity();
    std::filesystem::create_directories(account.store_folder);
    std::string database = crashed_database;
    if (c.checkpoint_began) {
      // The log: a 32-byte header with the page size at 8, then frames of a 24-byte header (the
      // page number first) and the page.
      const auto u32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(crashed_log[at])) << 24) | (std::uint32_t(std::uint8_t(crashed_log[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(crashed_log[at + 2])) << 8) | std::uint8_t(crashed_log[at + 3]);
      };
      const std::size_t page = u32(8);
      std::optional<std::size_t> first_page;
      for (std::size_t frame = 32; frame + 24 + page <= crashed_log.size(); frame += 24 + page) {
        if (u32(frame) == 1) first_page = frame + 24;
      }
      ASSERT_TRUE(first_page);
      database.replace(0, page, crashed_log, *first_page, page);
      const std::uint64_t counted = (std::uint32_t(std::uint8_t(database[28])) << 24) |
                                    (std::uint32_t(std::uint8_t(database[29])) << 16) |
                                    (std::uint32_t(std::uint8_t(database[30])) << 8) | std::uint8_t(database[31]);
      ASSERT_GT(counted * page, database.size()) << "the file must be short of the pages its header counts";
    }
    std::ofstream(account.database, std::ios::binary) << database;
    std::ofstream(account.database.string() + "-wal", std::ios::binary) << crashed_log;
    auto store = open_or_die(account.store_folder);
    ASSERT_TRUE(store);
    auto reader = store->acquire_read_connection();
    EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM peers"), kRows + 1);
  }
}

// Runs `body` on a thread of its own inside a mount namespace of its own, with a tmpfs of
// `size` mounted on `where`; the mount goes away with the thread. Answers what went wrong.
std::string on_private_tmpfs(const std::filesystem::path& where, const char* size, const std::function<void()>& body) {
  std::string error;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error = std::string("making the mounts private: ") + std::strerror(errno);
    } else if (::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      error = std::string("mounting a tmpfs: ") + std::strerror(errno);
    } else {
      body();
    }
  }).join();
  return error;
}

// Leaves `free_bytes` free on the file system of `folder`.
void fill_up(const std::filesystem::path& folder, std::uint64_t free_bytes) {
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(folder.c_str(), &disk), 0);
  const std::uint64_t available = std::uint64_t(disk.f_bavail) * disk.f_frsize;
  ASSERT_GT(available, free_bytes);
  std::ofstream filler(folder / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  for (std::uint64_t left = available - free_bytes; left > 0;) {
    const auto n = std::min<std::uint64_t>(left, block.size());
    filler.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  filler.close();
  ASSERT_TRUE(filler) << "the filler did not fit";
}

TEST(OpenStore, ACurrentStoreOpensOnAFullDiskAndCanBeRead) {
  TempFolder temp;
  const auto disk = temp / "disk";
  std::filesystem::create_directories(disk);
  const auto error = on_private_tmpfs(disk, "4m", [&] {
    const auto store_folder = disk / "account" / "db";
    {
      auto store = open_or_die(store_folder);
      ASSERT_TRUE(store);
      auto writer = store->lock_writer();
      ASSERT_TRUE(writer->exec("INSERT INTO peers (peer_id, addrs_json) VALUES ('p', '[]')"));
    }
    std::ofstream(disk / "account" / kIdentityKeyFile) << "sealed key";
    // Room for SQLite's 32 KiB shared-memory index and one more page: the write-ahead log's
    // header and first frame together take more than that.
    fill_up(disk, 36 * 1024);
    auto store = open_store(store_folder);
    ASSERT_TRUE(store) << store.error().message;
    auto reader = (*store)->acquire_read_connection();
    EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM peers"), 1);
    EXPECT_EQ(std::filesystem::file_size(store_folder / "corvetail.db-wal"), 0u) << "nothing was written";
  });
  EXPECT_TRUE(error.empty()) << "the test needs a tmpfs of its own: " << error;
}

TEST(OpenStore, TwoHandlesOnOneFolderSeeEachOthersCommits) {
  TempFolder temp;
  auto first = open_or_die(temp / "db");
  auto second = open_or_die(temp / "db");
  ASSERT_TRUE(first && second);
  {
    auto writer = first->lock_writer();
    ASSERT_TRUE(writer->exec("INSERT INTO peers (peer_id, addrs_json) VALUES ('p', '[]')"));
  }
  auto reader = second->acquire_read_connection();
  EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM peers"), 1);
}

// A store's first statements (is there a schema, the log's mode) meet a lock another
// connection holds for a moment, as the program's second handle meets the first one's start
// and a new start meets the end of the one before: they wait for it, as every later statement
// does, instead of failing at once with "database is locked".
TEST(OpenStore, AnOpeningWaitsOutALockHeldForAMoment) {
  TempFolder temp;
  ASSERT_TRUE(open_or_die(temp / "db"));
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((temp / "db" / kDatabaseFileName).c_str(), &holder), SQLITE_OK);
  // In exclusive locking mode a write keeps the whole file locked until the connection closes.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(holder);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sqlite3_close(holder);
  });
  auto store = open_store(temp / "db");
  release.join();
  EXPECT_TRUE(store) << store.error().message;
}

// Whether some descriptor of this process holds a lock on the bytes SQLite locks a database
// file with, as another program would find it; asked through `fd`, which must stay open.
bool sqlite_lock_held(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0x40000000;  // the pending byte, then the reserved one and the shared range
  probe.l_len = 512;
  EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0) << std::strerror(errno);
  return probe.l_type != F_UNLCK;
}

// Another program that closes the file while it finds no lock of ours takes itself for its last
// user and removes the write-ahead log from under the running store.
TEST(OpenStore, ASecondHandleOnOneFolderLeavesTheFirstOnesLocksOnTheFile) {
  TempFolder temp;
  auto first = open_or_die(temp / "db");
  ASSERT_TRUE(first);
  EXPECT_EQ(count(*first->acquire_read_connection(), "SELECT COUNT(*) FROM peers"), 0);
  const int fd = ::open((temp / "db" / kDatabaseFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sqlite_lock_held(fd));
  auto second = open_or_die(temp / "db");
  ASSERT_TRUE(second);
  EXPECT_TRUE(sqlite_lock_held(fd)) << "opening the second handle dropped the first one's locks";
  second.reset();
  first.reset();
  ::close(fd);
}

TEST(ReadConnections, RefuseWrites) {
  TempFolder temp;
  auto store = open_or_die(temp / "db");
  ASSERT_TRUE(store);
  for (std::size_t i = 0; i < store->reader_count(); ++i) {
    auto reader = store->acquire_read_connection();
    auto written = reader->exec("INSERT INTO peers (peer_id) VALUES ('p')");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("readonly"), std::string::npos) << written.error().message;
  }
}

TEST(ReadConnections, ConsecutiveCallersStartAtConsecutiveReaders) {
  TempFolder temp;
  auto store = open_or_die(temp / "db");
  ASSERT_TRUE(store);
  const auto n = store->reader_count();
  std::vector<Connection*> order;
  for (std::size_t i = 0; i < 2 * n; ++i) order.push_back(&store->acquire_read_connection().connection());
  std::set<Connection*> distinct(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(distinct.size(), n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], order[i + n]);
}

TEST(ReadConnections, WithEveryReaderHeldTheNextCallerWaitsForTheOneItsTurnSelected) {
  TempFolder temp;
  auto store = open_or_die(temp / "db");
  ASSERT_TRUE(store);
  const auto n = store->reader_count();
  std::vector<ReadGuard> held;
  for (std::size_t i = 0; i < n; ++i) held.push_back(store->acquire_read_connection());
  Connection* selected = &held[0].connection();  // the counter has come round to slot 0 again
  auto waiter = std::async(std::launch::async, [&] { return &store->acquire_read_connection().connection(); });
  held.erase(held.begin());
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), selected);
}

TEST(Transactions, AFailedBodyRollsBackAndLeavesTheWriterUsable) {
  TempFolder temp;
  auto store = open_or_die(temp / "db");
  ASSERT_TRUE(store);
  {
    auto writer = store->lock_writer();
    auto outcome = in_transaction(*writer, TransactionKind::Immediate, [](Connection& c) -> Result<void> {
      if (auto r = c.exec("INSERT INTO peers (peer_id) VALUES ('a')"); !r) return r;
      return c.exec("INSERT INTO no_such_table VALUES (1)");
    });
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find("no_such_table"), std::string::npos);
    EXPECT_FALSE(writer->in_transaction());
  }
  {
    auto writer = store->lock_writer();  // not left locked by the failure
    EXPECT_EQ(count(*writer, "SELECT COUNT(*) FROM peers"), 0);
    auto tx = Transaction::begin(*writer, TransactionKind::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(writer->exec("INSERT INTO peers (peer_id) VALUES ('b')"));
  }  // dropped without commit
  auto writer = store->lock_writer();
  EXPECT_FALSE(writer->in_transaction());
  EXPECT_EQ(count(*writer, "SELECT COUNT(*) FROM peers"), 0);
  auto committed = in_transaction(*writer, TransactionKind::Deferred,
                                  [](Connection& c) { return c.exec("INSERT INTO peers (peer_id) VALUES ('c')"); });
  ASSERT_TRUE(committed);
  EXPECT_EQ(count(*writer, "SELECT COUNT(*) FROM peers"), 1);
}

TEST(Transactions, AnExceptionInsideRollsBackAndReleasesTheWriter) {
  TempFolder temp;
  auto store = open_or_die(temp / "db");
  ASSERT_TRUE(store);
  EXPECT_THROW(
      {
        auto writer = store->lock_writer();
        auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
        (void)writer->exec("INSERT INTO peers (peer_id) VALUES ('a')");
        throw std::runtime_error("bug");
      },
      std::runtime_error);
  auto writer = store->lock_writer();
  EXPECT_FALSE(writer->in_transaction());
  EXPECT_EQ(count(*writer, "SELECT COUNT(*) FROM peers"), 0);
}

TEST(OwnPeerId, AbsentUntilSetAndReplacedBySecondValue) {
  TempFolder temp;
  auto store = open_or_die(temp / "db");
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->own_peer_id());
  store->set_own_peer_id(Bytes{1, 2});
  store->set_own_peer_id(Bytes{3});
  EXPECT_EQ(store->own_peer_id(), Bytes{3});
}

}  // namespace
}  // namespace corvetail::core
