#include <gtest/gtest.h>
#include "p2p/util/bytes.hpp"
TEST(Bytes, RoundTripText) { EXPECT_EQ(corvetail::as_text(corvetail::to_bytes("abc")), "abc"); }
