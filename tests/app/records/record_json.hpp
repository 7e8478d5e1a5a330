#pragma once
// The check every record test makes: the writer's text equals the expected text byte for byte,
// and that text is one JSON value the reader accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/records/json_writer.hpp"

namespace corvetail::app::testing {

template <class Record>
void expect_json(const Record& record, const std::string& expected) {
  EXPECT_EQ(to_json(record), expected);
  EXPECT_FALSE(nlohmann::json::parse(expected, nullptr, false).is_discarded()) << expected;
}

}  // namespace corvetail::app::testing
