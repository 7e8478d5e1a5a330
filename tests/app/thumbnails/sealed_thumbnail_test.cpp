// Thumbnail pieces: the sealing other nodes must reproduce, against known answers computed
// outside our code (tests/data/thumbnails/make_sealed_thumbnail_vectors.py), and the reduction of a
// thumbnail too large for one piece.
#include "app/thumbnails/sealed_thumbnail.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/crypto/media_object.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/thumbnails/thumbnail_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::read_file;

Bytes pattern(std::size_t size, unsigned step) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * step % 256);
  return bytes;
}

TEST(ThumbPieceTest, SealsSmallThumbnailsAsTheyAreLikeOtherNodes) {
  std::ifstream in(support::test_data_dir() + "/thumbnails/sealed_thumbnail_vectors.json");
  ASSERT_TRUE(in) << "tests/data/thumbnails/sealed_thumbnail_vectors.json is missing";
  const auto vectors = nlohmann::json::parse(in);
  ASSERT_EQ(vectors.size(), 2u);
  for (const auto& vector : vectors) {
    const std::string name = vector["name"];
    const Bytes plain = pattern(vector["size"], vector["step"]);
    const auto piece = seal_thumb_piece(plain);
    ASSERT_TRUE(piece) << name;
    EXPECT_EQ(piece->plain, plain) << name << ": below the limit, sealed as it is";
    EXPECT_EQ(piece->key_hex, vector["key_hex"]) << name;
    EXPECT_EQ(hex_encode(piece->plain_sha256), vector["plain_sha256"]) << name;
    EXPECT_EQ(piece->sealed.size(), vector["sealed_size"]) << name;
    EXPECT_EQ(hex_encode(ByteView(piece->sealed).last(32)), vector["sealed_tail"]) << name;
    EXPECT_EQ(piece->cid, vector["cid"]) << name;
    if (vector.contains("sealed")) {
      EXPECT_EQ(hex_encode(piece->sealed), vector["sealed"]) << name;
    }
  }
}

TEST(ThumbPieceTest, WhatCannotBecomeAPieceGivesNothing) {
  EXPECT_FALSE(seal_thumb_piece({})) << "empty";
  EXPECT_FALSE(seal_thumb_piece(pattern(kThumbPieceLimit, 7))) << "at the limit and not a picture";
}

class ThumbPieceReductionTest : public testing::ThumbnailFixture {};

TEST_F(ThumbPieceReductionTest, ALargeThumbnailIsEncodedAgainUntilItFits) {
  // Noise does not compress: each picture is larger than a piece as it is.
  struct Case {
    std::string size;
    std::string expected;  // width, height and JPEG quality of the piece
  };
  const Case cases[] = {
      {"120x80", "120 80 60"},     // re-encoded at quality 60, not reduced
      {"1000x600", "160 96 60"},   // fitted into 160 px
  };
  for (const auto& c : cases) {
    const auto source = path("noise-" + c.size + ".png");
    make("ffmpeg -v error -y -f lavfi -i color=c=gray:size=" + c.size +
         " -vf noise=alls=100:allf=u -frames:v 1 " + source.string());
    const Bytes thumbnail = read_file(source);
    ASSERT_GE(thumbnail.size(), kThumbPieceLimit) << c.size;
    const auto piece = seal_thumb_piece(thumbnail);
    ASSERT_TRUE(piece) << c.size;
    EXPECT_LT(piece->plain.size(), kThumbPieceLimit) << c.size;
    EXPECT_EQ(identify_bytes(piece->plain, "piece.jpg", "%m %w %h %Q"), "JPEG " + c.expected) << c.size;
    EXPECT_EQ(core::decrypt_convergent(piece->sealed, piece->key_hex), piece->plain) << c.size;
    EXPECT_EQ(piece->cid, core::media_cid(piece->sealed)) << c.size;
  }
}

}  // namespace
}  // namespace corvetail::app
