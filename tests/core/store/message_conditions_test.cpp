/*
 * Compares the SQL text and the bound parameters that the condition builders return with fixed
 * strings, without running them on a database. A changed column, column order or placeholder
 * number therefore fails here.
 */
#include "core/store/message_conditions.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(OpenedRowCondition, WithoutAliasIsTheExactTestOfTheNinePlaintextColumns) {
  EXPECT_EQ(opened_row_condition(""),
            "(length(text) > 0 OR length(sender_name) > 0 OR length(thumb_data) > 0 OR "
            "length(hls_manifest) > 0 OR length(media_filename) > 0 OR length(media_key) > 0 OR "
            "length(hls_init_key) > 0 OR length(hls_segment_keys) > 0 OR length(thumb_key) > 0)");
}

TEST(OpenedRowCondition, AliasPrefixesEveryColumn) {
  const auto condition = opened_row_condition("m");
  EXPECT_TRUE(condition.starts_with("(length(m.text) > 0 OR length(m.sender_name) > 0"));
  EXPECT_TRUE(condition.ends_with("length(m.thumb_key) > 0)"));
}

TEST(HistoryRowFilter, ScopesAndIndexBypass) {
  const auto all = history_row_filter("g1", HistoryScope::all(), false);
  EXPECT_EQ(all.where, "group_id = ?1 AND timestamp >= 0 AND length(CAST(id AS BLOB)) <= 128");
  ASSERT_EQ(all.params.size(), 1u);
  EXPECT_EQ(std::get<std::string>(all.params[0]), "g1");

  // The third argument turns timestamp into +timestamp: in SQLite the unary plus leaves the value
  // alone but keeps an index on that column from serving the range test.
  const auto enveloped = history_row_filter("g1", HistoryScope::enveloped(), true);
  EXPECT_EQ(enveloped.where,
            "group_id = ?1 AND +timestamp >= 0 AND length(CAST(id AS BLOB)) <= 128 AND length(enc_body) > 0");
  EXPECT_EQ(enveloped.params.size(), 1u);

  // ?2 appears twice in the condition and is bound once, so the parameters are two: the group and
  // then the peer.
  const auto own = history_row_filter("g1", HistoryScope::own_or_enveloped(Bytes{1, 2}), false);
  EXPECT_TRUE(own.where.ends_with(
      " AND ((sender_peer_id = ?2 AND id != '') OR (sender_peer_id != ?2 AND length(enc_body) > 0))"));
  ASSERT_EQ(own.params.size(), 2u);
  EXPECT_EQ(std::get<Bytes>(own.params[1]), (Bytes{1, 2}));
}

}  // namespace
}  // namespace corvetail::core
