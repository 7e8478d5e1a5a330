/*
 * Checks the helpers that keep saturated seconds as text, read stored numbers, compare history
 * gaps and word the log lines. Most tests walk a table of inputs with the exact result expected,
 * so a change in wording or rounding shows up here. Only the list of saturated seconds also goes
 * through a real store, where recording a second updates the group's text and writes a log line.
 */
#include "core/history/history_settings.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/store/settings.hpp"
#include "tests/core/history/test_peers.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(HistorySettings, SaturatedSecondsKeepTheNewestSixteenInOrder) {
  struct Case {
    std::string current;
    std::int64_t second;
    // No value means the list has nothing new to write, which differs from writing back the same
    // text.
    std::optional<std::string> expected;
  };
  // A list already at its limit: adding 17 pushes out 1, the smallest, while 0 would itself be the
  // one dropped.
  const std::string sixteen = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
  const Case cases[] = {
      {"", 50, "50"},
      {"30,10", 20, "10,20,30"},
      {"10,20", 20, std::nullopt},  // already there: the stored text stays
      {sixteen, 0, std::nullopt},   // older than all 16 kept
      {sixteen, 17, "2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
      {" 7 ,x,+8,--1,", 9, "7,8,9"},  // unreadable parts are dropped
      {"-5", -7, "-7,-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_saturated_second(c.current, c.second), c.expected) << c.current;
}

using SaturatedSecondsStore = testing::StoreTest;

TEST_F(SaturatedSecondsStore, EachCutSecondIsLoggedAndKeptOnceInTheGroupsList) {
  p2p::testing::LogCapture log;
  // The seconds come out of order and 600 comes twice, so this covers both the sorting and the
  // repeat.
  for (const std::int64_t second : {600, 500, 600}) record_saturated_second(store(), "grupo-1", second, testing::nth_peer(1));
  auto list = get_config(store(), saturated_key("grupo-1"));
  // Both layers must hold a value before the double dereference below; the assertion ends the test
  // otherwise.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ(**list, "500,600");
  // The repeated 600 leaves the stored list alone but still writes its own line, hence two.
  EXPECT_EQ(log.lines_with("[SYNC] segundo saturado: grupo grupo-1 ts=600").size(), 2u) << "every cut is told";
}

TEST(HistorySettings, NumbersAsTextReadAsTheLargestValueWhenDamaged) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int64_t> expected;
  };
  // Absent text stays absent, while unreadable text, an empty one or a number too large gives the
  // maximum. One sign and surrounding blanks are accepted, and the minimum itself still reads
  // exactly.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"42", 42},        {"+42", 42},   {"  -42 \t", -42}, {"42a", kMax},
      {"", kMax},                   {"+", kMax},       {"-", kMax},   {"+-4", kMax},     {"99999999999999999999", kMax},
      {"-9223372036854775808", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_i64_text(c.text), c.expected) << c.text.value_or("(none)");
}

TEST(HistorySettings, GapExceedsOnlyPastTheSlackOverTheLastGap) {
  struct Case {
    bool skip;
    std::int64_t remote, local;
    bool has_gap;
    std::int64_t gap;
    bool expected;
  };
  // With no last gap, being ahead at all is enough, unless skip is set, which answers false. In
  // the last row the distance and the gap plus slack both stop at the maximum, and equal is not
  // past.
  const Case cases[] = {
      {false, 1000, 990, false, 0, true},
      {false, 1000, 990, true, 3, true},   // 10 > 3 + 5
      {false, 1000, 990, true, 5, false},  // 10 > 5 + 5 is false
      {true, 1000, 990, false, 0, false},
      {false, 990, 990, false, 0, false},
      {false, 10, 5, true, 2, true},     // slack is at least 2: 5 > 4
      {false, 10, 5, true, 3, false},
      {false, kMax, kMin, true, kMax, false},  // both sides saturate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gap_exceeds(c.skip, c.remote, c.local, c.has_gap, c.gap), c.expected) << c.remote << "/" << c.local;
  }
  // The smaller of 10 - 3 and 20 - 5.
  EXPECT_EQ(min_of_two_gaps(10, 3, 20, 5), 7);
  // 1 - 3 would be negative, so the result stops at zero.
  EXPECT_EQ(min_of_two_gaps(1, 3, 20, 5), 0);
  // Both subtractions overflow and are held at the maximum instead of wrapping.
  EXPECT_EQ(min_of_two_gaps(kMax, kMin, kMax, -1), kMax);
}

TEST(HistorySettings, ShortFormsCutOnCharacterBoundaries) {
  EXPECT_EQ(group_short("abcdefghij"), "abcdefgh");
  EXPECT_EQ(group_short("abc"), "abc");
  EXPECT_EQ(group_short("abcdefgh\xc3\xa9"), "abcdefgh") << "the ninth byte starts a new character";
  EXPECT_EQ(group_short("abcdefg\xc3\xa9z"), "abcdefg") << "the eighth byte is inside a two-byte character";
  const auto peer = testing::nth_peer(3);
  const auto text = peer.to_base58();
  ASSERT_EQ(text.size(), 52u);
  // The short form is the last eight of the 52 characters, unlike a group's, which keeps the
  // start.
  EXPECT_EQ(peer_short(peer), text.substr(44));
}

TEST(HistorySettings, LogLinesReadAsWritten) {
  const SourceFigures none{}, sib{2, 30, 900}, nerve{5, 70, 2100};
  EXPECT_EQ(history_source_kind_label(none, nerve), "nerve");
  EXPECT_EQ(history_source_kind_label(sib, none), "hermano");
  EXPECT_EQ(history_source_kind_label(sib, nerve), "hermano+nerve");
  EXPECT_EQ(history_fill_done_line("grupo-largo", 100, 120, 35, sib, nerve),
            "[HIST] grupo-la completo 100/120 en 35 ms por hermano+nerve hermano págs=2 filas=30 bytes=900 · nerve "
            "págs=5 filas=70 bytes=2100");
  // The note says the cut goes down only when an earlier, higher one exists: 500 to 400. An
  // earlier 300, or none, is just noted.
  EXPECT_EQ(history_ladder_note("g", 500, 400, 7, 9), "[HIST] g corte del hermano baja a ts=400 (7/9)");
  EXPECT_EQ(history_ladder_note("g", 300, 400, 7, 9), "[HIST] g corte del hermano anotado en ts=400 (7/9)");
  EXPECT_EQ(history_ladder_note("g", std::nullopt, 400, 7, 9), "[HIST] g corte del hermano anotado en ts=400 (7/9)");

  // Each counter set gets a different number, so two swapped in the text would fail; those left
  // unset must print as 0.
  ComparisonStats stats;
  stats.sessions = 1;
  stats.rounds = 2;
  stats.bytes_sent = 3;
  stats.bytes_received = 4;
  stats.missing = 5;
  stats.asked = 6;
  stats.batches = 7;
  stats.stored = 8;
  stats.extras = 9;
  stats.excess_noted = 10;
  stats.already_held = 11;
  const auto peer = testing::nth_peer(1);
  const auto tail = peer_short(peer);
  EXPECT_EQ(history_exact_note("g", {peer, std::nullopt, 77}, stats, 12, NextStep::DeltaAfter),
            "[HIST] g comprobado por identificadores con " + tail +
                " (total=77): 1 sesiones, 2 rondas, 3+4 B; faltaban 5; quitados 0 con lápida, 0 superados, 0 pasajeros "
                "y 0 no válidos; pedidas 6 en 7 lotes (8 guardadas, 0 con lápida al guardar, 0 no servidas, 0 "
                "rechazadas, 0 más nuevas aquí, 0 pasajeras, 0 sin llegar); 12 ms; sobraban 9, anotados 10, "
                "recuperados 11 → el delta a los nerves de después");
  const auto stopped = history_exact_note("g", {peer, ComparisonStop::LeftGroup, 0}, {}, 0, NextStep::DeltaOnly);
  EXPECT_TRUE(stopped.starts_with("[HIST] g comprobación con " + tail + " sin confirmar: se salió del grupo: 0 sesiones"));
  EXPECT_TRUE(stopped.ends_with("→ el delta a los nerves de después y nada más"));
}

}  // namespace
}  // namespace corvetail::core
