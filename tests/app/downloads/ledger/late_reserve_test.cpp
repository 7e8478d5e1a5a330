// The late reserve: first in first out, 120 s and 64 MiB at most, and closed content ids.
#include <gtest/gtest.h>

#include "app/downloads/ledger/ledger_lines.hpp"
#include "tests/app/downloads/ledger/ledger_fixture.hpp"

namespace corvetail::app::downloads::ledger_test {
namespace {

struct ReserveFixture : LedgerFixture {
  // A late chunk from source `a`, stored now. Its offset is a multiple of `kChunk`, so
  // `taken_indices` can turn it back into an index by division.
  LateChunk late(std::uint64_t index, const std::string& cid = kCid, std::uint64_t bytes = kChunk) {
    return LateChunk{cid, Bytes(bytes, 0x5a), now(), std::nullopt, index * kChunk, bytes, a, kLaneBackground};
  }
  // This takes and does not peek: the chunks leave the reserve, and a closed content id is opened
  // again. Call it last in a test, or its effects show in later checks.
  std::vector<std::uint64_t> taken_indices(const std::string& cid) {
    std::vector<std::uint64_t> indices;
    for (const auto& chunk : ledger.ledger_take_late_chunks(cid, now())) indices.push_back(chunk.offset / kChunk);
    return indices;
  }
};

TEST(LateReserve, Holds64MiBAndDropsTheOldestBeyond) {
  ReserveFixture f;
  // 32 chunks of 2 MiB are exactly 64 MiB and all fit; the limit itself is allowed.
  for (std::uint64_t i = 0; i < 32; ++i) EXPECT_TRUE(f.ledger.ledger_park_late_chunk(f.late(i), f.now()).empty());
  LogCapture log;
  // The 33rd chunk is kept and pushes out chunk 0. All were stored at the same instant, so the
  // order of parking decides which is the oldest.
  EXPECT_EQ(f.ledger.ledger_park_late_chunk(f.late(32), f.now()),
            (std::vector<LateDrop>{{kCid, 0, LateDropReason::ReserveFull}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info|[MEDIA-SWARM] aaaaaaaaaaaaaaaa trozo 0 tardío sin uso (reserva llena)"}));
  const auto kept = f.taken_indices(kCid);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.front(), 1u);
  EXPECT_EQ(kept.back(), 32u);
}

TEST(LateReserve, ChunksExpireAfter120Seconds) {
  ReserveFixture f;
  f.ledger.ledger_park_late_chunk(f.late(0), f.now());
  f.advance(60s);
  f.ledger.ledger_park_late_chunk(f.late(1, kOtherCid), f.now());
  f.advance(59s);
  EXPECT_TRUE(f.ledger.ledger_park_late_chunk(f.late(2, kOtherCid), f.now()).empty());  // 119 s old: kept
  f.advance(1s);
  // Nothing is stored under "none"; the call is used because closing any content id also sweeps
  // the whole reserve by age. Chunk 0 is now exactly 120 s old, which is already too old.
  EXPECT_EQ(f.ledger.ledger_close_cid("none", LateDropReason::Cancelled, f.now()),
            (std::vector<LateDrop>{{kCid, 0, LateDropReason::ExpiredInReserve}}));
  // They are 61 s and 1 s old at this point, or younger, so both are still there.
  EXPECT_EQ(f.taken_indices(kOtherCid), (std::vector<std::uint64_t>{1, 2}));
}

TEST(LateReserve, TakingHandsBackOneCidOldestFirstAndKeepsTheOthersInOrder) {
  ReserveFixture f;
  f.advance(10s);
  f.ledger.ledger_park_late_chunk(f.late(4), f.now());
  f.ledger.ledger_park_late_chunk(f.late(1, kOtherCid), f.now());
  f.advance(20s);
  f.ledger.ledger_park_late_chunk(f.late(2), f.now());
  f.ledger.ledger_park_late_chunk(f.late(3, kOtherCid), f.now());
  // The parks alternate between two content ids. Oldest first means the order of parking, so chunk
  // 4 comes before chunk 2 despite its higher offset.
  const auto taken = f.ledger.ledger_take_late_chunks(kCid, f.now());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].offset, 4 * kChunk);
  // The time of parking is kept, not replaced by the time of taking.
  EXPECT_EQ(taken[0].stored_at, f.now() - 20s);
  EXPECT_EQ(taken[1].offset, 2 * kChunk);
  EXPECT_TRUE(f.ledger.ledger_take_late_chunks(kCid, f.now()).empty());
  // Removing chunks 4 and 2 from between the others must not change the order of those that stay.
  EXPECT_EQ(f.taken_indices(kOtherCid), (std::vector<std::uint64_t>{1, 3}));
}

TEST(LateReserve, ClosedCidKeepsNothingUntilTakenOrFor120Seconds) {
  struct Case {
    const char* name;
    LateDropReason reason;
    bool reopen_by_take;
    Duration wait;
    bool kept_after;
  };
  const std::vector<Case> cases = {
      {"finished, then 119 s", LateDropReason::Finished, false, 119s, false},
      {"finished, then 120 s", LateDropReason::Finished, false, 120s, true},
      {"cancelled, then taken", LateDropReason::Cancelled, true, 0s, true},
  };
  for (const auto& c : cases) {
    ReserveFixture f;
    f.ledger.ledger_park_late_chunk(f.late(7), f.now());
    // Closing drops what is already parked, with the reason given for the closing.
    EXPECT_EQ(f.ledger.ledger_close_cid(kCid, c.reason, f.now()),
              (std::vector<LateDrop>{{kCid, 7, c.reason}}))
        << c.name;
    // While the id is closed, a newly arriving chunk is turned away at once with that same reason.
    EXPECT_EQ(f.ledger.ledger_park_late_chunk(f.late(8), f.now()), (std::vector<LateDrop>{{kCid, 8, c.reason}}))
        << c.name;
    // Taking the late chunks of a closed id ends the closing at once, without any waiting; this is
    // how a download that starts again gets its late chunks.
    if (c.reopen_by_take) f.ledger.ledger_take_late_chunks(kCid, f.now());
    f.advance(c.wait);
    // An empty list means chunk 9 was kept. After 119 s the id is still closed, after exactly 120
    // s it is open.
    EXPECT_EQ(f.ledger.ledger_park_late_chunk(f.late(9), f.now()).empty(), c.kept_after) << c.name;
  }
}

TEST(LateReserve, ClosingForgetsTheCidsNotesAndLastReply) {
  LedgerFixture f;
  const auto id = f.open_sent({f.a}, whole_chunk(2));
  // The last argument asks for a note, so this leaves both things that closing must clear: the
  // note and the time of the last reply.
  ASSERT_TRUE(f.ledger.ledger_on_reply(id, kChunk, f.now(), true));
  f.ledger.ledger_close_cid(kCid, LateDropReason::OnDisk, f.now());
  EXPECT_TRUE(f.ledger.ledger_chunks_in_flight(kCid, f.now()).empty());
  EXPECT_FALSE(f.ledger.ledger_last_reply_at(kCid));
}

TEST(LateReserve, DropLineTextPerReason) {
  const std::vector<std::pair<LateDropReason, std::string>> texts = {
      {LateDropReason::OnDisk, "ya en disco"},
      {LateDropReason::Finished, "descarga terminada"},
      {LateDropReason::Cancelled, "cancelada"},
      {LateDropReason::ReserveFull, "reserva llena"},
      {LateDropReason::ExpiredInReserve, "caducó en la reserva"},
  };
  for (const auto& [reason, text] : texts) {
    // The content id is cut to 16 bytes, so the 64 letters of `kCid` show as 16.
    EXPECT_EQ(format_dropped_late_chunk_line(kCid, 12, reason),
              "[MEDIA-SWARM] aaaaaaaaaaaaaaaa trozo 12 tardío sin uso (" + text + ")");
  }
  // A content id cut on a character boundary: "ñ" takes two bytes and would end at byte 17.
  EXPECT_EQ(format_dropped_late_chunk_line("aaaaaaaaaaaaaaañb", 0, LateDropReason::OnDisk),
            "[MEDIA-SWARM] aaaaaaaaaaaaaaa trozo 0 tardío sin uso (ya en disco)");
}

}  // namespace
}  // namespace corvetail::app::downloads::ledger_test
