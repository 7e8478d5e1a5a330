#include "core/util/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvetail::core {
namespace {

// The 36-character form with `version` at its place and the RFC 4122 variant.
void expect_uuid_text(const std::string& id, char version) {
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
  EXPECT_EQ(id[14], version) << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  for (std::size_t at = 0; at < id.size(); ++at) {
    if (at == 8 || at == 13 || at == 18 || at == 23) continue;
    EXPECT_NE(std::string("0123456789abcdef").find(id[at]), std::string::npos) << id;
  }
}

TEST(Uuid, RandomVersion4InLowerCaseHyphenatedForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = uuid_v4();
    expect_uuid_text(id, '4');
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// The millisecond and counter fields of a time-ordered id, as hex: "xxxxxxxxxxxx" and "xxx".
std::string ms_field(const std::string& id) { return id.substr(0, 8) + id.substr(9, 4); }
std::string counter_field(const std::string& id) { return id.substr(15, 3); }

TEST(Uuid, TimeOrderedIdsCarryTheWritersOrderAsText) {
  struct Step {
    std::int64_t now_ms;
    const char* ms;
    const char* counter;
  };
  // 0x018f2a3b4c5d = 1714400480349 ms (python3 -c "print(0x018f2a3b4c5d)").
  const Step steps[] = {
      {1714400480349, "018f2a3b4c5d", "000"},
      {1714400480349, "018f2a3b4c5d", "001"},  // the same millisecond counts up
      {1714400480350, "018f2a3b4c5e", "000"},
      {1714400480000, "018f2a3b4c5e", "001"},  // the clock stepped back: the field does not
      {1714400480351, "018f2a3b4c5f", "000"},
      {-5, "018f2a3b4c5f", "001"},
  };
  TimeOrderedIds ids;
  std::string previous;
  for (const auto& step : steps) {
    const std::string id = ids.next(step.now_ms);
    expect_uuid_text(id, '7');
    EXPECT_EQ(ms_field(id), step.ms) << step.now_ms;
    EXPECT_EQ(counter_field(id), step.counter) << step.now_ms;
    EXPECT_LT(previous, id);
    previous = id;
  }

  // A millisecond's 4096 counter values spent: the next id takes the next millisecond.
  TimeOrderedIds busy;
  std::string last;
  for (int i = 0; i < 4096; ++i) {
    const std::string id = busy.next(1714400480349);
    EXPECT_LT(last, id);
    last = id;
  }
  EXPECT_EQ(counter_field(last), "fff");
  const std::string spilled = busy.next(1714400480349);
  EXPECT_EQ(ms_field(spilled), "018f2a3b4c5e");
  EXPECT_EQ(counter_field(spilled), "000");
  EXPECT_LT(last, spilled);

  // The process's own generator, on the wall clock.
  std::string made = uuid_v7();
  for (int i = 0; i < 64; ++i) {
    const std::string next = uuid_v7();
    expect_uuid_text(next, '7');
    EXPECT_LT(made, next);
    made = next;
  }
}

}  // namespace
}  // namespace corvetail::core
