// The bytes a send seals, read by pieces from the picked file: a video whose moov lies behind
// media data larger than a piece comes out in its fast-start order byte for byte, with the
// digests of the file as picked and of those bytes, without either order being held whole.
#include "app/media_send/sent_plain.hpp"

#include <gtest/gtest.h>

#include "core/media/faststart.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/core/media/mp4_builder.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using namespace core::testing;

// A file whose one track's chunk offsets point into an mdat of `media` bytes, moov at the end.
Bytes moov_behind(std::size_t media, std::size_t trailing) {
  const Bytes ftyp = default_ftyp();
  Bytes mdat_payload(media);
  for (std::size_t i = 0; i < media; ++i) mdat_payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const auto into_mdat = static_cast<std::uint32_t>(ftyp.size() + 8);
  const Bytes stco = full_box("stco", 0, u32s({2, into_mdat, into_mdat + static_cast<std::uint32_t>(media / 2)}));
  const Bytes moov = box("moov", box("trak", box("mdia", box("minf", box("stbl", stco)))));
  return join({ftyp, box("mdat", mdat_payload), moov, Bytes(trailing, 0xEE)});
}

struct Read {
  Bytes bytes;
  std::size_t largest_piece = 0;
};

Read read_all(const SentPlain& plain) {
  Read out;
  auto read = plain.read_pieces([&](std::span<std::uint8_t> piece) -> Result<void> {
    out.largest_piece = std::max(out.largest_piece, piece.size());
    append(out.bytes, piece);
    return {};
  });
  EXPECT_TRUE(read) << read.error().message;
  return out;
}

TEST(SentPlain, AVideoComesOutInItsFastStartOrderPieceByPiece) {
  corvetail::testing::TempFolder folder;
  // Media data just under, at and over one and two pieces, and a moov at a piece's edge.
  for (const std::size_t media : {kSendPiece - 1, kSendPiece, kSendPiece + 1, 2 * kSendPiece + 17}) {
    SCOPED_TRACE(media);
    const Bytes file = moov_behind(media, media % 3);
    write_file(folder / "clip.mp4", file);
    auto opened = SentFile::open(folder / "clip.mp4");
    ASSERT_TRUE(opened);
    auto plain = SentPlain::video(*opened);
    ASSERT_TRUE(plain) << plain.error();
    const Bytes expected = core::faststart_mp4(file);
    ASSERT_NE(expected, file) << "the fixture must need the move";

    const Read read = read_all(*plain);
    EXPECT_EQ(read.bytes, expected);
    EXPECT_LE(read.largest_piece, kSendPiece);
    EXPECT_EQ(plain->size(), file.size());
    const auto digests = plain->digests();
    ASSERT_TRUE(digests);
    EXPECT_EQ(digests->file, core::sha256(file));
    EXPECT_EQ(digests->plain, core::sha256(expected));
  }
}

TEST(SentPlain, OtherFilesAndHeldBytesComeOutAsTheyAre) {
  corvetail::testing::TempFolder folder;
  const Bytes text(kSendPiece + 5, 'x');
  write_file(folder / "notas.txt", text);
  auto opened = SentFile::open(folder / "notas.txt");
  ASSERT_TRUE(opened);
  const Bytes not_mp4 = to_bytes("ni moov ni mdat");
  for (const auto& [plain, bytes] : {std::pair{SentPlain::file(*opened), ByteView(text)},
                                     std::pair{SentPlain::held(not_mp4), ByteView(not_mp4)}}) {
    EXPECT_EQ(read_all(plain).bytes, Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(plain.digests()->plain, core::sha256(bytes));
    EXPECT_EQ(plain.digests()->file, core::sha256(bytes));
  }
}

}  // namespace
}  // namespace corvetail::app
