/*
 * Checks which table names are reported as having no split rule; SQLite's own sqlite_ tables are
 * left out too.
 */
#include "core/store/unlisted_tables.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(FindUnlistedTables, KeepsOnlyTablesWithoutASplitRuleInGivenOrder) {
  EXPECT_EQ(find_unlisted_tables({"sqlite_stat1", "messages", "extra", "pchat_outbox", "zzz", "sqlite_sequence"}),
            (std::vector<std::string>{"extra", "zzz"}));
}

// A different case or a trailing space makes another name, so both are reported.
TEST(FindUnlistedTables, ComparesNamesByteForByte) {
  EXPECT_EQ(find_unlisted_tables({"Messages", "messages "}), (std::vector<std::string>{"Messages", "messages "}));
}

}  // namespace
}  // namespace corvetail::core
