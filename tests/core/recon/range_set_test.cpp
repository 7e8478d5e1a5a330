/*
 * Checks the byte form of range sets in both directions: encoding is compared with known vectors,
 * decoding is fed hand-written hex, and the size and comparison helpers are held to the same
 * layout. A message is an algorithm byte followed by ranges, each made of an upper bound, a mode
 * and that mode's content. Stamps are written as steps from the stamp before them, so ranges are
 * read and measured in order, carrying the previous stamp along.
 */
#include "core/recon/range_set.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/core/recon/recon_vectors.hpp"

namespace corvetail::core {
namespace {

using testing::recon_vector;

// Needs at least as many bytes as a fingerprint holds; copy_n does not check, and anything beyond
// is ignored.
ReconFingerprint fingerprint_bytes(const Bytes& bytes) {
  ReconFingerprint out{};
  std::copy_n(bytes.begin(), out.size(), out.begin());
  return out;
}

// The result is dereferenced unchecked, so the text must be valid hex with an even number of
// digits.
Bytes hex(std::string_view text) { return *hex_decode(text); }

std::string decode_failure(const Bytes& message) {
  auto ranges = decode_range_set(message);
  return ranges ? "decoded" : ranges.error().display();
}

TEST(RangeSet, EncodesTheKnownAnswers) {
  const auto fingerprint = fingerprint_bytes(recon_vector("fingerprint_items"));
  const std::vector<ReconRange> whole = {ReconRange::summary(ReconBound::infinity(), 3, fingerprint)};
  const std::vector<ReconRange> mixed = {
      ReconRange::skip(ReconBound::at(3)),
      ReconRange::summary(ReconBound::at(10, to_bytes("ab")), 300, fingerprint),
      ReconRange::listing(ReconBound::infinity(), {{10, to_bytes("ab")}, {12, to_bytes("x")}, {400, to_bytes("yyy")}}),
  };
  for (const auto& [name, ranges] : {std::pair{"range_set_whole", whole}, std::pair{"range_set_mixed", mixed}}) {
    const Bytes& expected = recon_vector(name);
    EXPECT_EQ(hex_encode(encode_range_set(ranges)), hex_encode(expected)) << name;
    // Starts at 1 for the algorithm byte, which range_size leaves out. For the mixed set the sum
    // is 1 + 3 + 23 + 16 = 43.
    std::size_t size = 1;
    std::uint64_t prev = 0;
    for (const auto& range : ranges) {
      size += range_size(prev, range);
      // The next bound is written as a step from this one, so without the update its size would be
      // counted from the wrong stamp.
      prev = stamp_after(range.upper);
    }
    EXPECT_EQ(size, expected.size()) << name;
    auto back = decode_range_set(expected);
    ASSERT_TRUE(back) << name << ": " << back.error().display();
    EXPECT_EQ(*back, ranges) << name;
  }
  // Algorithm 1, bound 1, mode 1, fingerprint 16 and count 1 make 20.
  EXPECT_EQ(recon_vector("range_set_whole").size(), 20u);
}

TEST(RangeSet, DecoderFaults) {
  // Sixteen zero bytes in hex, the length of one fingerprint.
  const std::string fp16(32, '0');
  // Reading the hex: a bound step of 00 means infinity, any other step is the stamp difference
  // plus one, followed by prefix length and prefix. So 01 02 00 00 is algorithm 1, bound (1, ""),
  // Skip, and then nothing where the range to infinity should be. Item steps carry no plus one:
  // after bound (5, "b"), step 0 is stamp 5. The count 8080808010 is 2^32.
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {
      {"", "mensaje mal formado: mensaje vacío"},
      {"02", "algoritmo de huella desconocido: 2"},
      {"01", "mensaje mal formado: falta el tramo hasta el infinito"},
      {"01020000", "mensaje mal formado: falta el tramo hasta el infinito"},
      {"010100", "mensaje mal formado: límites no crecientes"},  // (0, "") is the starting bound
      {"010200000000", "mensaje mal formado: dos Skip seguidos"},
      {"010003", "mensaje mal formado: modo desconocido"},
      {"01008000", "mensaje mal formado: varint no mínimo"},
      {"0100ffffffffffffffffff02", "mensaje mal formado: varint que desborda"},
      {"010080", "mensaje mal formado: mensaje truncado"},
      {"010000ff", "mensaje mal formado: bytes sobrantes"},
      {"01028101", "mensaje mal formado: identificador o prefijo de más de 128 bytes"},
      {"01020261", "mensaje mal formado: mensaje truncado"},
      {"010001" + std::string(30, '0'), "mensaje mal formado: mensaje truncado"},
      {"010001" + std::string(32, '0') + "8080808010", "mensaje mal formado: cuenta enorme"},
      {"0100028080808010", "mensaje mal formado: cuenta enorme"},
      {"010002020100", "mensaje mal formado: cuenta de la lista mayor que el mensaje"},
      {"01000201000000", "mensaje mal formado: identificador vacío"},
      {"01000201008101", "mensaje mal formado: identificador o prefijo de más de 128 bytes"},
      {"01000202000162000161", "mensaje mal formado: lista desordenada o con repetidos"},
      {"01000202000161000161", "mensaje mal formado: lista desordenada o con repetidos"},
      // bound (5, "b"): (5, "a") lies below the range after it; (5, "b") and (5, "bz") are not below it
      {"0106016200000201000161", "mensaje mal formado: elemento fuera de su tramo"},
      {"010601620201050162", "mensaje mal formado: elemento fuera de su tramo"},
      {"01060162020105" "02627a", "mensaje mal formado: elemento fuera de su tramo"},
      {"01000202feffffffffffffffff010161010162", "mensaje mal formado: marca de un elemento fuera de rango"},
      {"01000202feffffffffffffffff010161020162", "mensaje mal formado: marca de un elemento fuera de rango"},
      {"01ffffffffffffffffff01000002", "mensaje mal formado: marca de un límite fuera de rango"},
      {"01ffffffffffffffffff01000003", "mensaje mal formado: marca de un límite fuera de rango"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_failure(hex(c.hex)), c.error) << c.hex;
}

TEST(RangeSet, ItemsOnTheirBounds) {
  // An item equal to the lower bound (5, "b") lies inside the range after it.
  auto ranges = decode_range_set(hex("0106016200000201000162"));
  ASSERT_TRUE(ranges) << ranges.error().display();
  ASSERT_EQ(ranges->size(), 2u);
  EXPECT_EQ(ranges->back().items, (std::vector<ReconItem>{{5, to_bytes("b")}}));
  // Lower bound is (0, "") for the first range: an item (0, "a") is inside, and a stamp of
  // 2^64 - 2 is the largest an item may carry.
  EXPECT_TRUE(decode_range_set(hex("01000202000161" "feffffffffffffffff01" "0161")));
  // One above the accepted stamp: ff nine times and 01 is 2^64 - 1, which no item may carry.
  EXPECT_EQ(decode_failure(hex("01000201ffffffffffffffffff010161")),
            "mensaje mal formado: marca de un elemento fuera de rango");
}

TEST(RangeSet, SmallestMessages) {
  auto skip = decode_range_set(hex("010000"));
  ASSERT_TRUE(skip);
  EXPECT_EQ(*skip, std::vector<ReconRange>{ReconRange::skip(ReconBound::infinity())});
  // One byte for the infinite bound and one for the mode.
  EXPECT_EQ(range_size(0, ReconRange::skip(ReconBound::infinity())), 2u);
  EXPECT_EQ(range_size(0, ReconRange::summary(ReconBound::infinity(), 127, {})), 19u);
  // Only the count grows: 128 is the first value whose varint takes two bytes.
  EXPECT_EQ(range_size(0, ReconRange::summary(ReconBound::infinity(), 128, {})), 20u);
}

TEST(RangeSet, Sizes) {
  EXPECT_EQ(varint_len(0), 1u);
  EXPECT_EQ(varint_len(127), 1u);
  EXPECT_EQ(varint_len(128), 2u);
  EXPECT_EQ(varint_len(16'383), 2u);
  EXPECT_EQ(varint_len(16'384), 3u);
  // Each varint byte carries 7 bits, so the 64 bits of this value need ten.
  EXPECT_EQ(varint_len(std::uint64_t{1} << 63), 10u);
  EXPECT_EQ(bound_size(0, ReconBound::infinity()), 1u);
  EXPECT_EQ(bound_size(10, ReconBound::at(10, to_bytes("ab"))), 1u + 1u + 2u);
  // The step is 200 - 10 + 1 = 191, two bytes, and the empty prefix still costs its length byte.
  EXPECT_EQ(bound_size(10, ReconBound::at(200)), 2u + 1u);
  EXPECT_EQ(bound_size(10, ReconBound::at(3)), 2u);  // below prev: counted as a step of 1
  // A stamp below the previous one is sized as a one-byte step; the id length 128 takes two bytes.
  EXPECT_EQ(item_size(10, {9, Bytes(128, 1)}), 1u + 2u + 128u);
}

TEST(RangeSet, CompareBoundsAndItems) {
  const ReconItem item{5, to_bytes("ab")};
  EXPECT_TRUE(below(item, ReconBound::at(5, to_bytes("ac"))));
  EXPECT_TRUE(below(item, ReconBound::at(5, to_bytes("abc"))));
  // The bound is exclusive: an item equal to it belongs to the range above.
  EXPECT_FALSE(below(item, ReconBound::at(5, to_bytes("ab"))));
  EXPECT_FALSE(below(item, ReconBound::at(5, to_bytes("a"))));
  EXPECT_TRUE(below(item, ReconBound::at(6)));
  EXPECT_TRUE(below(item, ReconBound::infinity()));
  // Infinity sorts above the highest finite bound: the largest stamp allowed with the longest
  // prefix allowed, all 0xff.
  EXPECT_TRUE(compare(ReconBound::at(UINT64_MAX - 1, Bytes(128, 0xff)), ReconBound::infinity()) < 0);
  // Bytes compare as unsigned values.
  EXPECT_TRUE(below({5, {0x7f}}, ReconBound::at(5, {0x80})));
  // Sorted by stamp and then id, so the items below a bound form a run at the front and their
  // number is also the index where the next range starts.
  const std::vector<ReconItem> items = {{1, {1}}, {5, {1}}, {5, {2}}, {9, {0}}};
  // An empty prefix sorts before every id with that stamp, so both items at 5 stay out.
  EXPECT_EQ(items_below(items, ReconBound::at(5)), 1u);
  EXPECT_EQ(items_below(items, ReconBound::at(5, {2})), 2u);
  EXPECT_EQ(items_below(items, ReconBound::infinity()), 4u);
}

}  // namespace
}  // namespace corvetail::core
