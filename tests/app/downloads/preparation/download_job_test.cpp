// What a download waits for while no holder serves it, as its row says: a source that failed since
// it last delivered is no holder, the only one kept after too many failures neither; one source
// still serving is enough.
#include "app/downloads/preparation/download_job.hpp"

#include <gtest/gtest.h>

#include "app/downloads/transfer/source_failures.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

TEST(HolderAwaitsTest, SaysWhatADownloadWithoutAServingHolderWaitsFor) {
  const auto first = p2p::PeerId::random();
  const auto second = p2p::PeerId::random();
  const p2p::Instant start{};
  struct Case {
    const char* name;
    std::vector<p2p::PeerId> sources;
    int failures_of_first;
    bool nobody_found;
    std::optional<Awaits> awaits;
  };
  const std::vector<Case> cases{
      {"its holder serves it", {first}, 0, false, std::nullopt},
      {"its only holder failed", {first}, 1, false, Awaits::Search},
      {"its only holder, kept after too many failures", {first}, static_cast<int>(kSourceFailuresMax), false,
       Awaits::Search},
      {"a rescue found nobody since", {first}, 1, true, Awaits::Source},
      {"another holder still serves it", {first, second}, 1, false, std::nullopt},
      {"no source at all", {}, 0, false, Awaits::Search},
  };
  for (const auto& c : cases) {
    DownloadJob job;
    job.cid = "c";
    job.sources = c.sources;
    for (int n = 0; n < c.failures_of_first; ++n) note_source_failure(job, first, true, start + std::chrono::seconds(2 * n));
    ASSERT_EQ(job.sources, c.sources) << c.name << ": the only source stays";
    job.nobody_found = c.nobody_found;
    EXPECT_EQ(holder_awaits(job), c.awaits) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
