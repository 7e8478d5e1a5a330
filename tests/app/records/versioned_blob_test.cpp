/*
 * Feeds JSON bodies to read_versioned_blob and checks that it returns either the version with the
 * decoded bytes or nothing at all.
 */
#include "app/records/versioned_blob.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

std::optional<VersionedBlob> read(std::string_view body) { return read_versioned_blob(as_bytes(body)); }

TEST(VersionedBlob, ReadsVersionAndUnpaddedUrlSafeBytes) {
  // The characters stand for 62, 63 and 60, whose 18 bits give FB, FF and two spare zero bits.
  EXPECT_EQ(read(R"({"version":7,"blob":"-_8"})"), (VersionedBlob{7, {0xFB, 0xFF}}));
  EXPECT_EQ(read(R"({"version":0,"blob":""})"), (VersionedBlob{0, {}}));
  // Key order is free, unknown keys are ignored, and the version may reach the largest 64-bit
  // value.
  EXPECT_EQ(read(R"({"blob":"AQ","extra":[1,2],"version":18446744073709551615})"),
            (VersionedBlob{18446744073709551615ull, {0x01}}));
}

TEST(VersionedBlob, RefusesEverythingElse) {
  // One more than that value is refused, and so is AR, whose spare bits are not zero as they are
  // in AQ.
  for (const char* body : {
           "",
           "not json",
           "[]",
           R"({"version":1})",
           R"({"blob":"AQ"})",
           R"({"version":-1,"blob":"AQ"})",
           R"({"version":1.0,"blob":"AQ"})",
           R"({"version":1e2,"blob":"AQ"})",
           R"({"version":18446744073709551616,"blob":"AQ"})",
           R"({"version":"1","blob":"AQ"})",
           R"({"version":1,"blob":null})",
           R"({"version":1,"blob":"AQ=="})",
           R"({"version":1,"blob":"AQ="})",
           R"({"version":1,"blob":"+/8"})",
           R"({"version":1,"blob":"A"})",
           R"({"version":1,"blob":"AR"})",
           R"({"version":1,"blob":"A Q"})",
       }) {
    EXPECT_EQ(read(body), std::nullopt) << body;
  }
}

}  // namespace
}  // namespace corvetail::app
