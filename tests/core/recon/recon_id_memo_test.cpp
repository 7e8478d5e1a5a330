// The responder's memo of session ids, with real sessions of several devices answered from it
// round by round in turn, as a server answers devices reconciling at the same time: the ids each
// session costs the responder, and what the memo keeps of them.
#include "core/recon/recon_id_memo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/recon/recon_engine.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kHistory = 20'000;
const ReconLimits kMemoLimits{4'096, 4'096, 1'000};

std::uint64_t g_responder_hashed = 0;

ReconItemId responder_item_id(const ReconKey& key, const ReconItem& item) {
  ++g_responder_hashed;
  return recon_item_id(key, item);
}

/// The responder's history and a device's copy of it, which lacks about 1 % and holds about
/// 1 % the responder lacks: many rounds, many splits. Ids are 16 bytes, as message ids are.
struct Histories {
  std::vector<ReconItem> responder, device;
};

const Histories& histories() {
  static const Histories made = [] {
    std::mt19937_64 random(7);
    Histories h;
    for (std::size_t i = 0; i < kHistory; ++i) {
      ReconItem item{1'000 + i / 3, Bytes(16)};
      for (auto& byte : item.id) byte = static_cast<std::uint8_t>(random());
      const auto draw = random() % 200;
      if (draw != 0) h.device.push_back(item);
      if (draw != 1) h.responder.push_back(std::move(item));
    }
    std::sort(h.device.begin(), h.device.end());
    std::sort(h.responder.begin(), h.responder.end());
    return h;
  }();
  return made;
}

ReconKey key_of(std::uint8_t session) {
  ReconKey key{};
  key.fill(session);
  return key;
}

Bytes peer_of(std::uint8_t device) { return Bytes{0x00, 0x24, device}; }

/// One session of a device: which device runs it, under which key.
struct Session {
  std::uint8_t device;
  std::uint8_t key;
};

/// Runs `sessions` at once to their end, one round of each in turn, the responder answering
/// every round from `memo`; gives the ids the responder hashed for each session.
std::vector<std::uint64_t> run_at_once(ReconIdMemo& memo, const std::vector<Session>& sessions) {
  const auto& h = histories();
  std::vector<ReconSession> running;
  std::vector<std::optional<Bytes>> requests;
  for (const auto& s : sessions) {
    running.push_back(*ReconSession::create(key_of(s.key), kMemoLimits, true));
    requests.push_back(*running.back().start_session(h.device));
  }
  std::vector<std::uint64_t> hashed(sessions.size(), 0);
  for (bool pending = true; pending;) {
    pending = false;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (!requests[i]) continue;
      const Bytes peer = peer_of(sessions[i].device);
      const auto before = g_responder_hashed;
      ReconIdIndex ids = memo.take(peer, key_of(sessions[i].key));
      auto reply = respond(h.responder, ids, true, *requests[i], kMemoLimits);
      memo.keep(peer, std::move(ids));
      hashed[i] += g_responder_hashed - before;
      EXPECT_TRUE(reply) << reply.error().display();
      if (!reply) return hashed;
      auto next = running[i].handle_reply(h.device, *reply);
      EXPECT_TRUE(next) << next.error().display();
      if (!next) return hashed;
      requests[i] = std::move(*next);
      pending = pending || requests[i].has_value();
    }
  }
  for (const auto& session : running) {
    EXPECT_EQ(session.state(), SessionState::Done);
    EXPECT_GT(session.rounds(), 3u);
  }
  return hashed;
}

TEST(ReconIdMemo, EachSessionCostsItsOwnHashingOnceWhileTheBoundHoldsItsDevices) {
  const std::uint64_t n = histories().responder.size();
  struct Case {
    const char* name;
    std::vector<std::vector<Session>> runs;  // each run's sessions at once, the runs one after the other
    std::size_t bound;
    std::vector<std::uint64_t> hashed;  // per session, in the order of the runs; 0: more than n
    std::size_t kept;                   // items kept at the end
  };
  const std::size_t room = kReconIdMemoItems;
  const std::vector<Case> cases{
      {"one device", {{{1, 1}}}, room, {n}, n},
      {"two devices at once", {{{1, 1}, {2, 2}}}, room, {n, n}, 2 * n},
      {"three devices at once, room for exactly three", {{{1, 1}, {2, 2}, {3, 3}}}, 3 * n, {n, n, n}, 3 * n},
      {"a device's next session takes the place of its last", {{{1, 1}}, {{1, 2}}}, room, {n, n}, n},
      {"a device's two sessions at once push each other out", {{{1, 1}, {1, 2}}}, room, {0, 0}, n},
      {"past the bound the index kept longest ago goes, each round", {{{1, 1}, {2, 2}, {3, 3}}}, 3 * n - 1,
       {0, 0, 0}, 2 * n},
      {"an index larger than the bound is never kept", {{{1, 1}}}, n - 1, {0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReconIdMemo memo(c.bound, responder_item_id);
    std::vector<std::uint64_t> hashed;
    for (const auto& run : c.runs) {
      for (const auto count : run_at_once(memo, run)) hashed.push_back(count);
    }
    ASSERT_EQ(hashed.size(), c.hashed.size());
    for (std::size_t i = 0; i < hashed.size(); ++i) {
      if (c.hashed[i] == 0) {
        EXPECT_GT(hashed[i], n) << "session " << i;
      } else {
        EXPECT_EQ(hashed[i], c.hashed[i]) << "session " << i;
      }
    }
    EXPECT_EQ(memo.kept_items(), c.kept);
    EXPECT_LE(memo.kept_items(), c.bound);
  }
}

// The memory a kept index holds per item: the copy of its stamp, the end of its id and the id,
// its prefix sum and its known flag (a bit, so at most a byte here).
std::size_t held_per_item(std::size_t id_bytes) { return 8 + 4 + id_bytes + 32 + 1; }

TEST(ReconIdMemo, WhatItKeepsStaysWithinItsItemsAndTheirMemory) {
  const std::size_t bound = 50'000;
  ReconIdMemo memo(bound, responder_item_id);
  std::mt19937_64 random(11);
  for (std::uint8_t device = 1; device <= 12; ++device) {
    std::vector<ReconItem> items(5'000 + random() % 20'000);
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i] = {i, Bytes(16)};
      for (auto& byte : items[i].id) byte = static_cast<std::uint8_t>(random());
    }
    ReconIdIndex ids = memo.take(peer_of(device), key_of(device));
    ids.prepare(items, ReconRun{0, items.size()});
    memo.keep(peer_of(device), std::move(ids));
    EXPECT_LE(memo.kept_items(), bound);
    EXPECT_GE(memo.kept_items(), items.size()) << "the latest index is kept";
    EXPECT_LE(memo.kept_bytes(), memo.kept_items() * held_per_item(16) + 4'096);
  }
  EXPECT_LE(memo.kept_bytes(), bound * held_per_item(16) + 4'096);
}

}  // namespace
}  // namespace corvetail::core
