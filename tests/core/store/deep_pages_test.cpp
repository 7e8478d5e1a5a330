// A page costs its own rows, however deep in a busy second its cursor lies: the history pages a
// peer is served and the older pages the group screen asks for, measured in the virtual machine
// steps SQLite ran for them (a count of the rows visited that does not depend on the machine).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/store/messages_paging.hpp"
#include "core/store/messages_read.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::StoreTest;

constexpr std::int64_t kSecond = 1000;
constexpr int kBusy = 400'000;   // rows in the busy second
constexpr int kSmall = 3'000;    // rows in the second the cost is compared with
constexpr int kAround = 10;      // rows in the seconds before and after it

// Row n of a second: a time-ordered id, stored n-th, so the display order and the order of
// storing agree.
std::string row_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "018f2a3b-%04x-7%03x-8000-%012d", n / 4096, n % 4096, n);
  return id;
}

class DeepPages : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fill("busy", kBusy);
    fill("small", kSmall);
  }

  // `count` texts in one second, stored in order as insert_message stores them, and a few in the
  // seconds around it.
  void fill(const std::string& group, int count) {
    char sql[600];
    std::snprintf(sql, sizeof sql,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                  "INSERT INTO messages (id, group_id, sender_peer_id, timestamp, text, writer_order, arrival_seq) "
                  "SELECT id, '%s', x'01', %lld, 'hola', id, i FROM "
                  "(SELECT printf('018f2a3b-%%04x-7%%03x-8000-%%012d', i / 4096, i %% 4096, i) AS id, i FROM n)",
                  count, group.c_str(), static_cast<long long>(kSecond));
    exec(sql);
    for (int n = 1; n <= kAround; ++n) {
      for (std::int64_t second : {kSecond - 1, kSecond + 1}) {
        exec("INSERT INTO messages (id, group_id, timestamp, text, arrival_seq) VALUES ('" + group + "-" +
             std::to_string(second) + "-" + std::to_string(n) + "', '" + group + "', " + std::to_string(second) +
             ", 'hola', " + std::to_string(n) + ")");
      }
    }
  }

  // The 80 rows just before row `cursor` of `group`'s second made photos sent together, after a
  // text: an older page of 50 from there begins inside that batch and is aligned to it.
  void photos_before(const std::string& group, int cursor) {
    exec("UPDATE messages SET text = '', media_cid = 'c' || id, media_type = 'image/jpeg' WHERE group_id = '" +
         group + "' AND timestamp = " + std::to_string(kSecond) + " AND arrival_seq BETWEEN " +
         std::to_string(cursor - 80) + " AND " + std::to_string(cursor - 1));
  }

  // The steps every reader ran since the last call (statements stay prepared in their cache).
  std::int64_t reader_steps() {
    std::vector<ReadGuard> readers;
    for (std::size_t i = 0; i < store().reader_count(); ++i) readers.push_back(store().acquire_read_connection());
    std::int64_t steps = 0;
    for (const auto& reader : readers) {
      for (sqlite3_stmt* s = sqlite3_next_stmt(reader->raw(), nullptr); s; s = sqlite3_next_stmt(reader->raw(), s)) {
        steps += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
      }
    }
    return steps;
  }

  template <class Page>
  std::int64_t steps_of(Page&& page, std::size_t rows) {
    reader_steps();
    auto read = page();
    if (!read) {
      ADD_FAILURE() << read.error().message;
      return reader_steps();
    }
    EXPECT_EQ(read->size(), rows);
    return reader_steps();
  }
};

TEST_F(DeepPages, APeersHistoryPageCostsItsOwnRows) {
  auto page_after = [this](const std::string& group, int row) {
    return [this, group, row] {
      return list_messages_after(store(), group, PageStart{kSecond, row_id(row)}, 500, MessagesAfter::All);
    };
  };
  steps_of(page_after("small", 1500), 500);  // prepares the statements
  const auto reference = steps_of(page_after("small", 1500), 500);
  struct Case {
    int row;
    std::size_t rows;
  };
  // Early in the second, in its middle, near its end, and across into the next second.
  for (const Case c : {Case{1'000, 500}, Case{200'000, 500}, Case{399'000, 500}, Case{kBusy - 5, 5 + kAround}}) {
    const auto steps = steps_of(page_after("busy", c.row), c.rows);
    EXPECT_LE(steps, 2 * reference) << "after row " << c.row << " of " << kBusy << ": " << steps
                                    << " steps, a page in a second of " << kSmall << " takes " << reference;
  }
  auto walked = list_messages_after(store(), "busy", PageStart{kSecond, row_id(199'999)}, 2, MessagesAfter::All);
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->front().id, row_id(200'000));
  EXPECT_EQ(walked->back().id, row_id(200'001));
}

TEST_F(DeepPages, AnOlderPageOnTheGroupScreenCostsItsOwnRows) {
  // Each older page starts inside a batch of photos, so its alignment reads the batch too.
  const int cursors[] = {1'000, 200'000, 399'000};
  photos_before("small", 1'500);
  for (int cursor : cursors) photos_before("busy", cursor);
  auto page_before = [this](const std::string& group, int row) {
    return [this, group, row] { return load_messages_before(store(), group, kSecond, row_id(row), 50); };
  };
  // 30 photos precede the page's first: 30 mod 12 = 6 more join it.
  steps_of(page_before("small", 1'500), 56);
  const auto reference = steps_of(page_before("small", 1'500), 56);
  for (int cursor : cursors) {
    const auto steps = steps_of(page_before("busy", cursor), 56);
    EXPECT_LE(steps, 2 * reference) << "before row " << cursor << " of " << kBusy << ": " << steps
                                    << " steps, a page in a second of " << kSmall << " takes " << reference;
  }
  // Across into the second before.
  const auto first = steps_of(page_before("busy", 5), 4 + kAround);
  EXPECT_LE(first, 2 * reference);
}

}  // namespace
}  // namespace corvetail::core
