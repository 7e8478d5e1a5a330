#include "core/store/messages_paging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/store/messages_insert.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::peer;
using testing::sealed_message;
using testing::StoreTest;
using testing::text_message;

class Paging : public StoreTest {
 protected:
  void put(const ChatMessage& m) { ASSERT_TRUE(insert_message(store(), m)); }

  static std::string photo_id(int n) {
    return (n < 10 ? "p0" : "p") + std::to_string(n);
  }
  // A batch of photos sent together: one second, one sender, no text; ids p01, p02, ...
  void put_photo_batch(int count, std::int64_t timestamp = 100) {
    for (int n = 1; n <= count; ++n) put(photo(photo_id(n), timestamp));
  }
  static ChatMessage photo(std::string id, std::int64_t timestamp = 100) {
    auto m = text_message("g", std::move(id), 1, timestamp, "");
    m.media_cid = "cid-" + m.id;
    m.media_type = "image/jpeg";
    return m;
  }
  static std::vector<std::string> ids(const Result<std::vector<ChatMessage>>& page) {
    EXPECT_TRUE(page) << page.error().message;
    std::vector<std::string> out;
    if (page) {
      for (const auto& m : *page) out.push_back(m.id);
    }
    return out;
  }
};

TEST_F(Paging, OlderPageIsTheMessagesJustBeforeTheCursorOldestFirst) {
  put(text_message("g", "a", 1, 10));
  put(text_message("g", "b", 1, 10));
  put(text_message("g", "ab", 1, 20));
  put(text_message("g", "c", 1, 20));
  put(text_message("g", "d", 1, 20));
  put(text_message("g", "z", 1, 30));
  put(text_message("h", "y", 1, 15));
  EXPECT_EQ(ids(query_messages_before(store(), "g", 20, "c", 10)), (std::vector<std::string>{"a", "b", "ab"}));
  EXPECT_EQ(ids(query_messages_before(store(), "g", 20, "c", 2)), (std::vector<std::string>{"b", "ab"}));
  EXPECT_EQ(ids(query_messages_before(store(), "g", 20, "c", 0)), std::vector<std::string>{});
  EXPECT_EQ(ids(query_messages_before(store(), "g", 20, "c", -1)), std::vector<std::string>{});
  EXPECT_EQ(ids(query_messages_before(store(), "g", 5, "a", 10)), std::vector<std::string>{});
}

// Six messages a second with random ids: every page, and the pages joined, keep the order they
// were stored in; storing one again (a duplicate delivery) keeps its place.
TEST_F(Paging, ABurstWithinOneSecondReadsInTheOrderItWasStored) {
  std::vector<std::string> sent;
  std::uint32_t state = 12345;
  for (int n = 0; n < 1000; ++n) {
    state = state * 1103515245u + 12345u;
    char id[16];
    std::snprintf(id, sizeof id, "%08x", state);
    sent.push_back(id);
    put(text_message("g", id, 1, 1000 + n / 6, "hola"));
  }
  put(text_message("g", sent[3], 1, 1000, "hola"));
  std::vector<std::string> read;
  auto page = list_recent_messages_aligned(store(), "g", 50);
  while (page && !page->empty()) {
    auto older = ids(page);
    read.insert(read.begin(), older.begin(), older.end());
    page = load_messages_before(store(), "g", page->front().timestamp, page->front().id, 50);
  }
  EXPECT_EQ(read, sent);
}

// The display order's table, shared with the page's merge: each case's rows stored in the order
// they arrive, then shown by the newest page and by pages of one walked back from it.
TEST_F(Paging, ASecondShowsEachWritersOrderThenTheArrivalOrder) {
  std::ifstream file(support::test_data_dir() + "/display_order/cases.json");
  ASSERT_TRUE(file) << "tests/data/display_order/cases.json";
  const auto table = nlohmann::json::parse(file);
  ASSERT_FALSE(table["cases"].empty());
  int group = 0;
  for (const auto& c : table["cases"]) {
    const std::string name = c["name"];
    const std::string gid = "case" + std::to_string(++group);
    for (const auto& arrival : c["arrivals"]) put(text_message(gid, arrival[0], 1, arrival[1]));
    const std::vector<std::string> shown = c["shown"];
    auto newest = list_recent_messages_aligned(store(), gid, 50);
    EXPECT_EQ(ids(newest), shown) << name;
    std::vector<std::string> walked;
    auto page = list_recent_messages_aligned(store(), gid, 1);
    while (page && !page->empty() && walked.size() <= shown.size()) {
      walked.insert(walked.begin(), page->front().id);
      page = load_messages_before(store(), gid, page->front().timestamp, page->front().id, 1);
    }
    EXPECT_EQ(walked, shown) << name << ", page by page";
  }
}

// A copy of a row that names another second moves it there, and its id's time then lies outside
// the row's second: it orders nothing there, as if it had come with that second.
TEST_F(Paging, ARowMovedToAnotherSecondTakesTheWritersOrderItsIdHasThere) {
  const std::string early = "018bcfe5-6800-7000-8000-000000000001";  // 1700000000000 ms
  const std::string next = "018bcfe5-6be8-7000-8000-000000000002";   // 1700000001000 ms
  put(text_message("g", early, 1, 1700000000));
  put(text_message("g", next, 1, 1700000001));
  put(text_message("g", early, 1, 1700000001));
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 50)), (std::vector<std::string>{next, early}));
}

TEST_F(Paging, ShortPageIsNotExtended) {
  put_photo_batch(3);
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 50)), (std::vector<std::string>{"p01", "p02", "p03"}));
}

TEST_F(Paging, PageBeginsAtARunOfTwelveOfTheBatch) {
  put_photo_batch(20);
  // The newest six begin at the 15th photo: 14 precede it, 14 mod 12 = 2 more join the page.
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 6)),
            (std::vector<std::string>{"p13", "p14", "p15", "p16", "p17", "p18", "p19", "p20"}));
}

TEST_F(Paging, WholeRunsAreNotExtended) {
  put_photo_batch(20);
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 7)).front(), "p13");  // 13 before: 1 joins
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 8)).size(), 8u);      // 12 before
}

TEST_F(Paging, LongRunsUseThePlannersChoiceAndStillAlign) {
  put_photo_batch(60);
  // 50 photos before the anchor (the hint is dropped from 49 on): 50 mod 12 = 2.
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 10)).front(), "p49");
}

TEST_F(Paging, AlbumProposalsAreCarriedAlongWithoutCounting) {
  put_photo_batch(13);
  auto proposal = photo("p135");
  proposal.media_type = "application/x-corvetail-album-proposal";
  put(proposal);
  for (int n = 14; n <= 20; ++n) put(photo(photo_id(n)));
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 6)),
            (std::vector<std::string>{"p13", "p135", "p14", "p15", "p16", "p17", "p18", "p19", "p20"}));
}

TEST_F(Paging, AnchorWithTextNoMediaOrSealedIsLeftAlone) {
  put_photo_batch(14);
  auto with_text = photo("p15");
  with_text.text = "pie de foto";
  put(with_text);
  put(photo("p16"));
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 2)), (std::vector<std::string>{"p15", "p16"}));

  exec("UPDATE messages SET text = '', media_cid = '' WHERE id = 'p15'");
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 2)).size(), 2u);

  exec("UPDATE messages SET media_cid = 'c', sender_name = '', enc_body = x'01' WHERE id = 'p15'");
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 2)).size(), 2u);
}

TEST_F(Paging, BatchStopsAtAnotherSender) {
  put_photo_batch(20);
  exec("UPDATE messages SET sender_peer_id = x'02' WHERE id = 'p10'");
  // From p15 back: p14..p11 (4) continue the batch, p10 is someone else's: 4 mod 12 = 4.
  EXPECT_EQ(ids(list_recent_messages_aligned(store(), "g", 6)).front(), "p11");
}

TEST_F(Paging, OlderPagesAreAlignedToo) {
  put_photo_batch(20);
  put(text_message("g", "later", 1, 200));
  // The five messages before (200, later) start at p16: 15 before it, 15 mod 12 = 3.
  EXPECT_EQ(ids(load_messages_before(store(), "g", 200, "later", 5)).front(), "p13");
  EXPECT_EQ(ids(load_messages_before(store(), "g", 200, "later", 0)), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvetail::core
