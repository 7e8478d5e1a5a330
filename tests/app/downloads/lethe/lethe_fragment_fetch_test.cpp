// The Lethe fetch against peers that answer from memory: which peers are asked and in what
// order, the chunks asked of each, what makes a peer give way to the next, and the space check
// before the first chunk.
#include "app/downloads/lethe/lethe_fragment_fetch.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::downloads {
namespace {

struct Peer {
  std::uint64_t size = 0;
  // The default can't be reached by the count of chunks, so such a peer answers in full.
  std::size_t short_chunk_at = SIZE_MAX;  // the chunk (by number) answered one byte short
  bool meta_fails = false;
};

struct Asked {
  int peer;
  std::uint64_t offset;
  std::uint32_t length;
  bool operator==(const Asked&) const = default;
};

// Peers are known by their index, so `ids` and `peers` must have the same length and order.
// `snapshot` is kept apart because a hinted peer need not be among the connected ones. The
// functions from `source` keep `this`, so the network must stay in place until the fetch is over.
struct Network {
  std::vector<p2p::PeerId> ids;
  std::vector<Peer> peers;
  std::vector<int> snapshot;
  std::vector<int> meta_asked;
  std::vector<Asked> ranges;

  int index_of(const p2p::PeerId& peer) const {
    return static_cast<int>(std::find(ids.begin(), ids.end(), peer) - ids.begin());
  }
  FragmentSource source() {
    FragmentSource source;
    source.peers = [this] {
      std::vector<p2p::PeerId> listed;
      for (int i : snapshot) listed.push_back(ids[i]);
      return p2p::ready_future(std::move(listed));
    };
    source.meta = [this](std::string, p2p::PeerId peer) {
      const int i = index_of(peer);
      meta_asked.push_back(i);
      // The index in the text lets a test tell whose failure was reported in the end.
      if (peers[i].meta_fails) return p2p::ready_future<Result<core::MediaV2Meta>>(fail("peer " + std::to_string(i) + " has none"));
      return p2p::ready_future<Result<core::MediaV2Meta>>(core::MediaV2Meta{peers[i].size, "video/mp4", false});
    };
    source.range = [this](std::string, p2p::PeerId peer, std::uint64_t offset, std::uint32_t length) {
      const int i = index_of(peer);
      // The chunk's number is how many this peer was asked for before, so it is counted before the
      // new request is noted: the first is 0. Counting by peer means that a second peer starts
      // again at 0.
      const auto chunk = std::count_if(ranges.begin(), ranges.end(), [i](const Asked& a) { return a.peer == i; });
      ranges.push_back({i, offset, length});
      const auto given = static_cast<std::size_t>(chunk) == peers[i].short_chunk_at ? length - 1 : length;
      return p2p::ready_future<Result<Bytes>>(Bytes(given, static_cast<std::uint8_t>(i)));
    };
    return source;
  }
};

// One poll is enough, because the answers are ready at once and the disk jobs run in place; a
// fetch that was still pending would have no result to take. The id is not the hash of the bytes
// served, so a successful fetch here says nothing about the content.
FragmentFetchResult run_fetch(Network& network, std::optional<int> hint, const std::filesystem::path& root,
                           SizeCheck fits = [](std::uint64_t) { return SizeVerdict::Fits; }) {
  std::optional<p2p::PeerId> hinted;
  if (hint) hinted = network.ids[*hint];
  auto fetching = fetch_lethe_fragment(network.source(), std::string(64, 'a'), hinted, root, std::move(fits),
                                       [](std::function<void()> job) { job(); });
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = fetching->poll(cx);
  EXPECT_TRUE(polled.is_ready()) << "every answer here is ready at once";
  return polled.take();
}

constexpr std::uint64_t kChunk = kLetheFragmentChunk;

TEST(LetheFragmentFetch, PeersAreAskedInTurnUntilOneHandsOverTheWholeObject) {
  struct Case {
    const char* name;
    std::vector<Peer> peers;
    std::vector<int> snapshot;
    std::optional<int> hint;
    // The order matters in both lists. For a hint of 0 with the snapshot 1, 0 the expected order
    // is 0, 1: the hint goes first and is skipped when the snapshot comes to it.
    std::vector<int> meta_asked;
    std::vector<Asked> ranges;
    std::optional<std::string> failure;  // none: fetched from the last peer asked
  };
  // In the short chunk case the first peer hands over its whole first chunk and then 9 of 10
  // bytes. The next peer is asked for both chunks again, so nothing from a failed peer is built
  // upon. Where several peers fail, the text of the last one is kept, which is why the failing
  // META hides the size 0 before it.
  const std::vector<Case> cases{
      {"a hint with an empty snapshot is asked alone", {{kChunk}}, {}, 0, {0}, {{0, 0, kChunk}}, std::nullopt},
      {"a hint also listed is asked once", {{0}, {0}}, {1, 0}, 0, {0, 1}, {}, "unexpected size 0"},
      {"2 MiB and 1 byte take two chunks", {{kChunk + 1}}, {0}, std::nullopt, {0}, {{0, 0, kChunk}, {0, kChunk, 1}},
       std::nullopt},
      {"size 0 gives way", {{0}, {3}}, {0, 1}, std::nullopt, {0, 1}, {{1, 0, 3}}, std::nullopt},
      {"a short chunk moves on to the next peer, from offset 0",
       {{kChunk + 10, 1}, {kChunk + 10}},
       {0, 1},
       std::nullopt,
       {0, 1},
       {{0, 0, kChunk}, {0, kChunk, 10}, {1, 0, kChunk}, {1, kChunk, 10}},
       std::nullopt},
      {"the last failure is the answer", {{0}, {1, SIZE_MAX, true}}, {0, 1}, std::nullopt, {0, 1}, {}, "peer 1 has none"},
      {"only the size is failed", {{0}}, {0}, std::nullopt, {0}, {}, "unexpected size 0"},
      {"nobody to ask", {{1}}, {}, std::nullopt, {}, {}, "no peers to ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvetail::testing::TempFolder root;
    Network network;
    network.peers = c.peers;
    for (std::size_t i = 0; i < c.peers.size(); ++i) network.ids.push_back(p2p::PeerId::random());
    network.snapshot = c.snapshot;
    auto fetched = run_fetch(network, c.hint, root.path());
    EXPECT_EQ(network.meta_asked, c.meta_asked);
    EXPECT_EQ(network.ranges, c.ranges);
    if (c.failure) {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().text, *c.failure);
    } else {
      ASSERT_TRUE(fetched) << fetched.error().text;
      // The last peer asked is the one that delivered, so its size is the one the landing file
      // must have. The earlier peers may have announced another, such as 0 before 3.
      EXPECT_EQ(fetched->landing->size(), c.peers[c.meta_asked.back()].size);
    }
  }
}

// A peer's failure moves the fetch to the next peer, but a refusal by the size check ends it. Both
// peers could serve the 700 bytes, so the single check and the single META request show that the
// second was not tried. The error carries the verdict and the size, so the caller can tell a
// refusal from a failure and knows how much was asked for.
TEST(LetheFragmentFetch, ARefusedSizeStopsTheFetchBeforeAnyChunk) {
  for (const auto verdict : {SizeVerdict::NoRoom, SizeVerdict::Refused}) {
    corvetail::testing::TempFolder root;
    Network network;
    network.peers = {{700}, {700}};
    network.ids = {p2p::PeerId::random(), p2p::PeerId::random()};
    network.snapshot = {0, 1};
    std::vector<std::uint64_t> checked;
    auto fetched = run_fetch(network, std::nullopt, root.path(), [&](std::uint64_t size) {
      checked.push_back(size);
      return verdict;
    });
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().refused, verdict);
    EXPECT_EQ(fetched.error().size, 700u);
    EXPECT_EQ(checked, std::vector<std::uint64_t>{700});
    EXPECT_TRUE(network.ranges.empty());
    EXPECT_EQ(network.meta_asked, std::vector<int>{0}) << "the quota does not change with the peer";
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
