// The pieces of a small MP4 as an independent writer of the same rules makes them
// (tests/data/media/make_hls_vectors.py, Python's standard library only).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/media/hls_plan.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

TEST(HlsVectors, PlanMatchesTheIndependentWriter) {
  std::ifstream in(support::test_data_dir() + "/media/hls_vectors.json");
  ASSERT_TRUE(in) << "tests/data/media/hls_vectors.json is missing";
  const auto vectors = nlohmann::json::parse(in);
  const auto unhex = [](const nlohmann::json& text) { return *hex_decode(text.get<std::string>()); };
  const auto plan = build_hls_plan(unhex(vectors["mp4"]));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(hex_encode(plan->init), vectors["init"].get<std::string>());
  ASSERT_EQ(plan->segments.size(), vectors["segments"].size());
  for (std::size_t k = 0; k < plan->segments.size(); ++k) {
    EXPECT_EQ(hex_encode(plan->segments[k].bytes), vectors["segments"][k].get<std::string>()) << k;
  }
  EXPECT_EQ(plan->playlist, vectors["playlist"].get<std::string>());
}

}  // namespace
}  // namespace corvetail::core
