// Files brought into the vault by path and by bytes, checked from outside: each object is named
// by the SHA-256 of its sealed bytes and opens with the key `openssl kdf` derives from the
// plaintext's digest; a video comes out moov first with the original's pictures, and its HLS
// pieces play in ffmpeg; the thumbnails are 200 and 500 pixels on their longer side.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/commands/vault/vault_commands.hpp"
#include "app/state/media/media_peer_cache.hpp"
#include "app/vault/publication/vault_mime.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/faststart.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/media_send/media_send_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;
using core::testing::run_command;

// Walks the top-level boxes of an MP4, each headed by a 4-byte big-endian size and a 4-byte type,
// and returns where the first box of `type` starts. Boxes inside others are stepped over with
// their parent. When there is none it returns npos, the largest size_t, so a missing moov fails
// the "moov before mdat" check below.
std::size_t box_offset(const Bytes& mp4, std::string_view type) {
  for (std::size_t at = 0; at + 8 <= mp4.size();) {
    // The first byte is widened before the shift because 0x80 or more shifted by 24 does not fit
    // an int. The bytes 00 00 00 20 give 32.
    const std::uint64_t size = (std::uint64_t{mp4[at]} << 24) | (mp4[at + 1] << 16) | (mp4[at + 2] << 8) | mp4[at + 3];
    // Compared before the size is judged, so a box whose size field is 0 or 1, which MP4 gives
    // special meanings, is still found.
    if (std::string_view(reinterpret_cast<const char*>(&mp4[at + 4]), 4) == type) return at;
    // A size below the 8-byte header cannot lead to a next box, and 0 would keep the loop at the
    // same place for ever.
    if (size < 8) break;
    at += size;
  }
  return std::string::npos;
}

class VaultIntakeTest : public MediaSendTest {
 protected:
  // Runs the share_files command and parses its answer. A refusal is recorded as a test failure
  // and gives a null JSON value, whose size() is 0, so a caller that asserts the size stops before
  // it indexes.
  nlohmann::json shared(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    auto answer = call(&share_files, {{"paths", texts}});
    EXPECT_TRUE(answer) << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  // The media key as `openssl kdf` derives it from the plaintext, outside our code.
  std::string openssl_key(const Bytes& plain) {
    // The salt and info texts have to match those the program derives with, or no key would agree.
    // The 44 bytes asked for become the 88 hex digits that open_shared expects.
    const std::string command =
        "openssl kdf -keylen 44 -kdfopt digest:SHA256 -kdfopt salt:crvt3-convergent-v1 -kdfopt hexkey:" +
        hex_encode(core::sha256(plain)) + " -kdfopt info:media-object HKDF";
    std::string out = run_command(command);
    // openssl prints upper-case pairs parted by colons, such as 0A:1B, while the stored key_hex is
    // plain lower case: 0a1b.
    std::erase_if(out, [](char c) { return c == ':' || c == '\n'; });
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  }

  // The object's plaintext, checked to be named by its SHA-256 and opened with the outside key.
  Bytes open_shared(const std::string& cid, const Bytes& expected_plain_digest_of) {
    const Bytes sealed = read_file(account_folder / "media" / "_shared" / cid);
    // The name comes from the sealed bytes, so it can be checked without any key.
    EXPECT_EQ(hex_encode(core::sha256(sealed)), cid);
    const std::string key = openssl_key(expected_plain_digest_of);
    EXPECT_EQ(key.size(), 88u) << "openssl kdf gave no key";
    EXPECT_EQ(core::get_media_key(*store, cid).value()->key_hex, key);
    // Opened with the key from openssl and not with the stored one, so success does not rest on
    // the program's own derivation.
    auto plain = core::decrypt_convergent(sealed, key);
    EXPECT_TRUE(plain);
    return plain ? *plain : Bytes{};
  }

  // ffprobe answers "width,height" and a line end, which is why the expected texts below end in
  // \n.
  std::string picture_size(const fs::path& file) {
    return run_command("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + file.string());
  }

  // Decodes the video and returns one line per frame with its times and MD5. Sound is left out by
  // the map, so two files with equal lists show the same pictures at the same times.
  std::vector<std::string> frame_sums(const fs::path& file) {
    std::istringstream lines(run_command("ffmpeg -v error -i " + file.string() + " -map 0:v -f framemd5 - 2>/dev/null"));
    std::vector<std::string> sums;
    for (std::string line; std::getline(lines, line);) {
      // Lines that start with # are the header framemd5 writes about the stream, not frames.
      if (!line.empty() && line[0] != '#') sums.push_back(line);
    }
    return sums;
  }
};

// Takes two photos and a video through share_files in one call, then follows each to the places it
// must reach: the sealed object, the thumbnails, the HLS pieces, the announcements and the backup
// wishes.
TEST_F(VaultIntakeTest, PhotosAndAVideoBecomeSealedVaultFiles) {
  ASSERT_TRUE(run_quietly("command -v openssl")) << "openssl is missing: install Debian's openssl (scripts/install-deps)";
  // The upper-case extension must still give image/jpeg, while the answer keeps the name as it was
  // written.
  const auto jpeg = make_media("Playa.JPG", photo_args("1200x800"));
  // Taller than wide, so that here the height is the longer side the thumbnails are measured by.
  const auto png = make_media("mapa.png", photo_args("300x600"));
  // 640 × 480, so that both of its thumbnails are smaller than the video.
  const auto video = make_media("olas.mp4", "-f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=frequency=440 -t 4 "
                                            "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest");
  const Bytes video_bytes = read_file(video);
  // If moov already came first in the source, finding it first in the result would prove nothing.
  ASSERT_GT(box_offset(video_bytes, "moov"), box_offset(video_bytes, "mdat")) << "the fixture must need fast-start";

  const auto files = shared({jpeg, png, video});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["filename"], "Playa.JPG");
  EXPECT_EQ(files[0]["mime_type"], "image/jpeg");
  EXPECT_EQ(files[1]["mime_type"], "image/png");
  EXPECT_EQ(files[2]["mime_type"], "video/mp4");
  // Photos are sealed byte for byte, unlike the video, so the opened object must equal the file
  // that was read.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto cid = files[i]["cid"].get<std::string>();
    const Bytes original = read_file(i == 0 ? jpeg : png);
    EXPECT_EQ(open_shared(cid, original), original);
    // The size reported is that of the sealed object, 16 bytes more than its plaintext.
    EXPECT_EQ(files[i]["size"], original.size() + 16);
    EXPECT_EQ(files[i]["is_own"], true);
    // Both a missing group_id and an empty one count as belonging to no group.
    EXPECT_FALSE(files[i].contains("group_id") && files[i]["group_id"] != "");
  }
  // 1200 × 800 scaled to 200 wide gives a height of 133.3, cut to 133; at 500 wide it is 333.3,
  // cut to 333.
  EXPECT_EQ(picture_size(account_folder / "thumbs" / files[0]["cid"].get<std::string>()), "200,133\n");
  EXPECT_EQ(picture_size(account_folder / "thumbs_hq" / files[0]["cid"].get<std::string>()), "500,333\n");
  EXPECT_EQ(picture_size(account_folder / "thumbs" / files[1]["cid"].get<std::string>()), "100,200\n");
  EXPECT_EQ(picture_size(account_folder / "thumbs_hq" / files[1]["cid"].get<std::string>()), "250,500\n");

  // The video: moov first, the same pictures, and its pieces play as the playlist names them.
  const auto cid = files[2]["cid"].get<std::string>();
  // The video's key comes from the digest of its fast-start form, so that form, and not the file
  // as read, goes to openssl.
  const Bytes plain = open_shared(cid, core::faststart_mp4(video_bytes));
  EXPECT_LT(box_offset(plain, "moov"), box_offset(plain, "mdat"));
  // The JSON answer is also called `files` here and hides the fixture's folder, hence `this->`.
  write_file(this->files / "opened.mp4", plain);
  EXPECT_EQ(frame_sums(this->files / "opened.mp4"), frame_sums(video));
  EXPECT_EQ(picture_size(account_folder / "thumbs" / cid), "200,150\n");
  EXPECT_EQ(picture_size(account_folder / "thumbs_hq" / cid), "500,375\n");
  const auto init_cid = files[2]["hls_init_cid"].get<std::string>();
  const auto segments = files[2]["hls_segment_cids"].get<std::vector<std::string>>();
  ASSERT_FALSE(segments.empty());
  // Fetches one sealed HLS piece from the peer cache and opens it with the key stored for its cid.
  // The cache is read with its mutex held.
  auto piece = [&](const std::string& piece_cid) {
    std::lock_guard lock(env.state.media_peer_cache->mutex);
    auto sealed = env.state.media_peer_cache->cache.get(piece_cid);
    EXPECT_TRUE(sealed) << piece_cid;
    return core::decrypt_convergent(sealed.value_or(Bytes{}), core::get_media_key(*store, piece_cid).value()->key_hex)
        .value_or(Bytes{});
  };
  const fs::path hls = this->files / "hls";
  fs::create_directories(hls);
  // ffmpeg looks for the pieces beside the playlist, so these file names must be the ones the
  // manifest spells out.
  write_file(hls / ("init_" + init_cid + ".mp4"), piece(init_cid));
  for (const auto& segment : segments) write_file(hls / ("seg_" + segment + ".m4s"), piece(segment));
  write_file(hls / "playlist.m3u8", as_bytes(files[2]["hls_manifest"].get<std::string>()));
  // With only errors printed and stderr joined to the output, an empty text means the whole
  // playlist was read and decoded without complaint.
  EXPECT_EQ(run_command("ffmpeg -v error -i " + (hls / "playlist.m3u8").string() + " -f null - 2>&1"), "");
  EXPECT_EQ(core::get_hls_manifest(*store, cid).value(), files[2]["hls_manifest"].get<std::string>());

  // Announced: per file its HLS pieces, the file, then its thumbnail piece.
  const auto provided = announced();
  // Looks for presence alone, not for the order of the announcements.
  for (const auto& file : files) {
    EXPECT_NE(std::find(provided.begin(), provided.end(), file["cid"].get<std::string>()), provided.end());
    EXPECT_NE(std::find(provided.begin(), provided.end(), file["thumb_cid"].get<std::string>()), provided.end());
  }
  // Backed up: each file with its sealed size, then its thumbnail piece.
  const auto backed_up = wishes->calls();
  // Three files with two wishes each; the video's HLS pieces add none of their own.
  ASSERT_EQ(backed_up.size(), 6u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    // File i owns wishes 2i and 2i + 1, so the video, at index 2, has 4 and 5.
    EXPECT_EQ(backed_up[2 * i], fmt::format("back_up_new_piece {} {} {}", file["cid"].get<std::string>(),
                                            file["mime_type"].get<std::string>(), file["size"].get<std::uint64_t>()));
    // The thumbnail's sealed size depends on the JPEG encoder, so only the text before it is
    // compared.
    EXPECT_TRUE(backed_up[2 * i + 1].starts_with("back_up_new_piece " + file["thumb_cid"].get<std::string>() + " image/jpeg "))
        << backed_up[2 * i + 1];
  }
  // No plaintext of the video lies anywhere in the account folder or in the temporary folder.
  for (const auto& entry : fs::recursive_directory_iterator(account_folder)) {
    if (entry.is_regular_file()) {
      EXPECT_NE(read_file(entry.path()), plain) << entry.path();
    }
  }
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("crvt-vault-thumb-" + cid)));
}

// Goes through what intake turns away or passes over, counting the shared_files rows to show that
// a refusal leaves none behind.
TEST_F(VaultIntakeTest, RefusalsAndSkips) {
  // An empty list is a success with an empty answer, not an error.
  EXPECT_EQ(call(&share_files, {{"paths", nlohmann::json::array()}}).value(), "[]");
  const auto empty = make_file("vacio.jpg", Bytes{});
  const auto first = make_media("uno.jpg", photo_args("64x64"));
  const auto third = make_media("tres.jpg", photo_args("32x32"));
  // An empty file given by path is skipped without an error, whereas empty data given as bytes is
  // refused below.
  EXPECT_EQ(shared({empty}).size(), 0u);

  // The second of three is missing: the first stays published, the third is not touched.
  env.state.granted_paths->grant(files / "nada.jpg");
  // The missing file was granted just above, so the failure comes from reading it and not from a
  // lack of permission.
  auto answer = call(&share_files, {{"paths", {first.string(), (files / "nada.jpg").string(), third.string()}}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Error leyendo archivo: ")) << answer.error();
  // The one row is that of uno.jpg; neither the empty file nor tres.jpg left any.
  EXPECT_EQ(rows("shared_files"), 1);

  // Only what the user handed to the page, and nothing of the program's own data.
  make_file("otro.jpg", Bytes(10, 1));
  // The file exists and has content, so the withdrawn grant is what sets it apart from the files
  // accepted above.
  env.state.granted_paths->revoke(files / "otro.jpg");
  EXPECT_FALSE(call(&share_files, {{"paths", {(files / "otro.jpg").string()}}}));
  const auto inside = account_folder / "db" / "corvetail.db";
  env.state.granted_paths->grant(inside);
  // Granted and still refused: a grant does not open the account's own folder.
  EXPECT_FALSE(call(&share_files, {{"paths", {inside.string()}}}));
  EXPECT_EQ(rows("shared_files"), 1);

  struct Case {
    const char* data;
    const char* failure;
  };
  // The base64 must be strict: the second text lacks its padding, the third ends in a digit that
  // leaves a non-zero bit over, and the fourth holds a space.
  for (const Case& c : {Case{"", "Archivo vacío"}, Case{"aGVsbG8", "Error decodificando: "},
                        Case{"aGVsbG9=", "Error decodificando: "}, Case{"aGV sbG8=", "Error decodificando: "}}) {
    auto refused = call(&share_file_data, {{"fileData", c.data}, {"fileName", "x.jpg"}, {"mimeType", "image/jpeg"}});
    ASSERT_FALSE(refused) << c.data;
    EXPECT_TRUE(refused.error().starts_with(c.failure)) << c.data << ": " << refused.error();
  }
  // A name without an extension and a type that is neither picture nor video are accepted; 5 bytes
  // of data become 21 sealed.
  auto bytes = call(&share_file_data, {{"fileData", "aGVsbG8="}, {"fileName", "nota"}, {"mimeType", "text/plain"}});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(nlohmann::json::parse(*bytes)["size"], 5 + 16);
}

TEST(VaultMime, ByTheLastExtensionInLowerCase) {
  struct Case {
    const char* name;
    const char* mime;
  };
  // The extension is what follows the last dot, or the whole name when there is no dot: "jpg" is a
  // JPEG, but "sin_punto" matches nothing and falls back to octet-stream, as does the empty
  // extension of "f.".
  for (const Case& c : {Case{"a.JPG", "image/jpeg"}, Case{"b.jpeg", "image/jpeg"}, Case{"c.tar.png", "image/png"},
                        Case{"d.MOV", "video/quicktime"}, Case{"jpg", "image/jpeg"}, Case{"e.txt", "application/octet-stream"},
                        Case{"sin_punto", "application/octet-stream"}, Case{"f.", "application/octet-stream"},
                        Case{"g.webm", "video/webm"}, Case{"h.3gp", "video/3gpp"}, Case{"i.m4v", "video/x-m4v"},
                        Case{"j.mkv", "video/x-matroska"}, Case{"k.avi", "video/x-msvideo"}, Case{"l.gif", "image/gif"},
                        Case{"m.bmp", "image/bmp"}, Case{"n.webp", "image/webp"}, Case{"o.mp4", "video/mp4"}}) {
    EXPECT_EQ(vault_mime_for_name(c.name), c.mime) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::app::testing
