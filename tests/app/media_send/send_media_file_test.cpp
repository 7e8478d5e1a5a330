// Sending photos, videos and other files into a group through the command, on a real store and
// media folder with the network replaced by a queue and an outlet the test reads.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <cstdio>
#include <fstream>

#include "app/media_send/sent_plain.hpp"
#include "app/media_send/stored_media.hpp"
#include "app/runtime/runtime.hpp"
#include "app/thumbnails/image_decode.hpp"
#include "app/thumbnails/image_thumbnail.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/commands/messages/ready_private_chat.hpp"
#include "core/crypto/sha256.hpp"
#include "core/media/faststart.hpp"
#include "core/media/hls_plan.hpp"
#include "core/media/mp4_boxes.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/media/object_names.hpp"
#include "core/store/messages_read.hpp"
#include "core/util/standard_base64.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/media_send/media_send_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;

std::uint64_t box_offset(ByteView file, std::string_view type) {
  auto boxes = core::top_level_boxes(file);
  if (!boxes) return UINT64_MAX;
  auto box = core::find_box(*boxes, type);
  return box ? box->start : UINT64_MAX;
}

TEST_F(MediaSendTest, RefusedSendsLeaveNothingBehind) {
  const auto empty = make_file("vacio.jpg", {});
  // A sparse file one byte over the limit: refused before a byte is read.
  const auto huge = make_file("enorme.mp4", Bytes{0});
  fs::resize_file(huge, (std::uint64_t{4} << 30) + 1);
  const auto ungranted = files / "no_concedido.jpg";
  write_file(ungranted, Bytes{0xff, 0xd8, 0xff});
  const struct {
    const char* what;
    fs::path path;
    std::string expected_prefix;
  } cases[] = {
      {"empty file", empty, "Archivo vacío"},
      {"file over 4 GiB", huge, "El archivo supera el máximo de 4 GiB"},
      {"path the shell never granted", ungranted, "Ese archivo no se eligió en esta sesión"},
      {"relative path", "vacio.jpg", "Ese archivo no se eligió en esta sesión"},
      {"granted but gone", [&] {
         env.state.granted_paths->grant(files / "borrado.jpg");
         return files / "borrado.jpg";
       }(), "Error leyendo archivo: "},
  };
  for (const auto& c : cases) {
    auto answer = send(c.path, "image/jpeg");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_TRUE(answer.error().starts_with(c.expected_prefix)) << c.what << ": " << answer.error();
  }
  EXPECT_EQ(rows("messages"), 0);
  EXPECT_EQ(rows("media_index"), 0);
  EXPECT_FALSE(fs::exists(account_folder / "media" / core::group_folder_name("g", "Familia")));
  EXPECT_EQ(rows("live_outbox"), 0);
  EXPECT_TRUE(env.state.uploads->entries().empty());
}

TEST_F(MediaSendTest, BatchTimeMustBeAWholeNumber) {
  const auto photo = make_media("foto.jpg", photo_args("64x48"));
  auto refused = send(photo, "image/jpeg", "g", 1.5);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(events->taken().empty()) << "no upload is registered for a refused call";

  auto answer = send(photo, "image/jpeg", "g", 1'700'000'000);
  ASSERT_TRUE(answer) << answer.error();
  const auto info = nlohmann::json::parse(*answer);
  EXPECT_EQ(info["timestamp"], 1'700'000'000);
  EXPECT_EQ(info["time_str"].get<std::string>().size(), 5u);
  auto published = taken_live_rows(*store);
  ASSERT_FALSE(published.empty());
  auto envelope = core::decode_gossip_envelope(published.back().envelope);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, 0);
  EXPECT_EQ(envelope->timestamp, 1'700'000'000);
  auto stored = core::get_message(*store, "g", info["id"].get<std::string>());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->timestamp, 1'700'000'000);
}

TEST_F(MediaSendTest, PhotoIsSealedStoredPublishedAndAnnounced) {
  const auto photo = make_media("verano.jpeg", photo_args("1920x1080"));
  const Bytes original = read_file(photo);
  const auto info = sent(photo, "image/jpeg");

  EXPECT_EQ(info["media_width"], 1920);
  EXPECT_EQ(info["media_height"], 1080);
  EXPECT_EQ(info["media_size"], original.size());
  EXPECT_EQ(info["media_filename"], "verano.jpeg");
  EXPECT_EQ(info["is_own"], true);
  EXPECT_EQ(info["media_on_disk"], true);
  EXPECT_EQ(info["sender_peer_id"], own_peer.to_base58());
  EXPECT_FALSE(info.contains("hls_manifest"));
  const auto cid = info["media_cid"].get<std::string>();
  const auto thumb_cid = info["thumb_cid"].get<std::string>();
  ASSERT_FALSE(thumb_cid.empty());

  // The object lies once in the group's folder under the source name, opens to the photo, and
  // its key records the photo's digest.
  const fs::path stored = stored_path(cid);
  EXPECT_EQ(stored.parent_path().filename(), core::group_folder_name("g", "Familia"));
  EXPECT_EQ(stored.filename(), "verano.jpeg");
  EXPECT_EQ(open_object(stored, cid), original);
  EXPECT_EQ(core::get_media_key(*store, cid).value()->plain_sha256, hex_encode(core::sha256(original)));
  // The thumbnail piece opens to a 200-pixel JPEG; the inline one is the 400-pixel picture.
  const Bytes piece = open_object(account_folder / "media" / "_fragments" / thumb_cid, thumb_cid);
  write_file(files / "piece.jpg", piece);
  EXPECT_EQ(core::testing::run_command("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                       (files / "piece.jpg").string()),
            "200,113\n");
  EXPECT_FALSE(info["thumb_data_b64"].get<std::string>().empty());

  // The stored row is the published one: the message decodes with the same media fields.
  auto row = core::get_message(*store, "g", info["id"].get<std::string>());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->media_key, core::get_media_key(*store, cid).value()->key_hex);
  EXPECT_EQ((*row)->thumb_cid, thumb_cid);
  EXPECT_EQ((*row)->media_enc, 1u);
  // The group's first send also publishes its newly minted key; the message comes last.
  auto published = taken_live_rows(*store);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().group_id, "g");
  EXPECT_EQ(core::decode_gossip_envelope(published.back().envelope).value().envelope_type, 0);
  EXPECT_EQ(announced(), (std::vector<std::string>{cid, thumb_cid}));
  EXPECT_EQ(rows("nerve_outbox"), 1);

  // The interface saw the upload come and go.
  auto emitted = events->taken();
  ASSERT_EQ(emitted.size(), 2u);
  const auto first = nlohmann::json::parse(emitted[0].second);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["filename"], "verano.jpeg");
  EXPECT_EQ(first[0]["bytes_total"], original.size());
  EXPECT_EQ(emitted[1], std::make_pair(std::string("upload-progress"), std::string("[]")));
}

TEST_F(MediaSendTest, QuickTimeVideoGoesOutMoovFirstWithItsPieces) {
  const auto video = make_media("clip.mov", video_args());
  const Bytes original = read_file(video);
  ASSERT_GT(box_offset(original, "moov"), box_offset(original, "mdat")) << "the fixture must need fast-start";
  const auto info = sent(video, "video/quicktime");

  const auto cid = info["media_cid"].get<std::string>();
  const Bytes plain = open_object(stored_path(cid), cid);
  EXPECT_EQ(plain, core::faststart_mp4(original)) << "the move made in pieces is the move made in memory";
  EXPECT_EQ(info["media_size"], plain.size());
  EXPECT_LT(box_offset(plain, "moov"), box_offset(plain, "mdat"));
  EXPECT_EQ(info["media_width"], 320);
  EXPECT_EQ(info["media_height"], 240);
  // Previews for this device; no plain copy of the video anywhere in the account folder.
  EXPECT_TRUE(fs::exists(account_folder / "thumbs" / cid));
  EXPECT_TRUE(fs::exists(account_folder / "thumbs_hq" / cid));
  for (const auto& entry : fs::recursive_directory_iterator(account_folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tmp_plain_")) << entry.path();
  }

  // The pieces are those of the whole video's plan, sealed into the cache under their CIDs,
  // and the playlist names them by CID.
  auto plan = core::build_hls_plan(plain);
  ASSERT_TRUE(plan);
  const auto segment_cids = info["hls_segment_cids"].get<std::vector<std::string>>();
  const auto init_cid = info["hls_init_cid"].get<std::string>();
  ASSERT_EQ(segment_cids.size(), plan->segments.size());
  std::vector<std::pair<std::string, Bytes>> expected{{init_cid, plan->init}};
  for (std::size_t i = 0; i < segment_cids.size(); ++i) expected.emplace_back(segment_cids[i], plan->segments[i].bytes);
  for (const auto& [piece_cid, piece_plain] : expected) {
    auto sealed = [&] {
      std::lock_guard lock(env.state.media_peer_cache->mutex);
      return env.state.media_peer_cache->cache.get(piece_cid);
    }();
    ASSERT_TRUE(sealed) << piece_cid;
    EXPECT_EQ(core::media_cid(*sealed), piece_cid);
    auto key = core::get_media_key(*store, piece_cid).value();
    ASSERT_TRUE(key);
    EXPECT_EQ(core::decrypt_convergent(*sealed, key->key_hex).value(), piece_plain);
  }
  std::string manifest = plan->playlist;
  manifest.replace(manifest.find(plan->init_hash), plan->init_hash.size(), init_cid);
  for (std::size_t i = 0; i < segment_cids.size(); ++i) {
    manifest.replace(manifest.find(plan->segment_hashes[i]), plan->segment_hashes[i].size(), segment_cids[i]);
  }
  EXPECT_EQ(info["hls_manifest"], manifest);

  std::vector<std::string> order{cid, info["thumb_cid"].get<std::string>(), init_cid};
  order.insert(order.end(), segment_cids.begin(), segment_cids.end());
  EXPECT_EQ(announced(), order);
}

// A long video's pieces are not all held: the init and the leading segments, within the
// budget, wait in the cache for the first viewers; every piece keeps its key, so the rest are
// rebuilt from the stored video when asked for.
TEST_F(MediaSendTest, OnlyAVideosLeadingPiecesStayInMemory) {
  const Bytes video = read_file(make_media("largo.mov", video_args()));
  const auto plan = core::build_hls_plan(video);
  ASSERT_TRUE(plan);
  ASSERT_GE(plan->segments.size(), 2u);
  const std::uint64_t first_sealed = plan->segments[0].bytes.size() + core::kMediaTagSize;
  const SentHlsPieces pieces = seal_hls_pieces(*store, video.size(), core::memory_range_read(video), UINT64_MAX,
                                               *env.state.media_peer_cache, first_sealed);
  ASSERT_EQ(pieces.segment_cids.size(), plan->segments.size());
  const auto cached = [&](const std::string& cid) {
    std::lock_guard lock(env.state.media_peer_cache->mutex);
    return env.state.media_peer_cache->cache.contains(cid);
  };
  EXPECT_TRUE(cached(pieces.init_cid));
  EXPECT_TRUE(cached(pieces.segment_cids[0]));
  for (std::size_t k = 1; k < pieces.segment_cids.size(); ++k) EXPECT_FALSE(cached(pieces.segment_cids[k])) << k;
  for (const auto& cid : pieces.segment_cids) EXPECT_TRUE(core::get_media_key(*store, cid).value()) << cid;
}

TEST_F(MediaSendTest, PicturesThatCannotBeMadeLeaveTheSendGoing) {
  // Bytes that claim to be a JPEG but are none, and the first half of a real one: each goes
  // out as a plain file, which no side tries to show as a photo. And a picture of noise whose
  // 200-pixel thumbnail is far above one piece, so the piece is made smaller.
  const auto whole_photo = read_file(make_media("entera.jpg", photo_args("320x240")));
  const auto broken = make_file("roto.jpg", Bytes(4096, 0x5a));
  const auto halved = make_file("mitad.jpg", ByteView(whole_photo).first(whole_photo.size() / 2));
  const auto noise = make_media("ruido.png", "-f lavfi -i 'nullsrc=s=240x240,geq=random(1)*255:random(2)*255:random(3)*255' -frames:v 1");
  ASSERT_GT(make_image_thumbnail(read_file(noise), 200, 75).value().size(), 16'368u)
      << "the fixture must overflow a piece";

  for (const auto& path : {broken, halved}) {
    const auto undecodable = sent(path, "image/jpeg");
    const auto cid = undecodable["media_cid"].get<std::string>();
    EXPECT_EQ(undecodable["media_type"], "application/octet-stream") << path;
    EXPECT_EQ(undecodable["media_filename"], path.filename().string());
    EXPECT_EQ(undecodable["media_width"], 0);
    EXPECT_EQ(undecodable["thumb_cid"], "");
    EXPECT_FALSE(undecodable.contains("thumb_data_b64"));
    EXPECT_EQ(open_object(stored_path(cid), cid), read_file(path));
    EXPECT_EQ(read_file(stored_path(cid).parent_path() / (cid + ".mime")), to_bytes("application/octet-stream"));
    EXPECT_EQ(announced(), (std::vector<std::string>{cid}));
    EXPECT_EQ(wishes->calls().back(), fmt::format("back_up_new_piece {} application/octet-stream {}", cid,
                                                   fs::file_size(stored_path(cid))))
        << "and no image to preview in the private chats";
  }

  const auto large = sent(noise, "image/png");
  const auto thumb_cid = large["thumb_cid"].get<std::string>();
  ASSERT_FALSE(thumb_cid.empty());
  EXPECT_LT(open_object(account_folder / "media" / "_fragments" / thumb_cid, thumb_cid).size(), 16'369u);
  EXPECT_FALSE(large["thumb_data_b64"].get<std::string>().empty());

  const auto other = sent(make_file("notas.txt", as_bytes(std::string_view("hola"))), "text/plain");
  EXPECT_EQ(other["thumb_cid"], "");
  EXPECT_EQ(other["media_size"], 4);
}

// 1.6 MB of PNG declaring 11000 × 11000 pixels took half a minute and more than a gigabyte to
// decode for its thumbnails and the content filter. Refused from its header, it goes out at
// once as a file without a thumbnail, and the answer tells the user why.
TEST_F(MediaSendTest, APhotoOfTooManyPixelsGoesOutAsAFileAndTheUserIsTold) {
  const auto path = files / "plano.png";
  ASSERT_TRUE(run_quietly("python3 " + corvetail::support::test_data_dir() + "/thumbnails/flat_png.py 11000 11000 8 2 " +
                          path.string()));
  env.state.granted_paths->grant(path);
  ASSERT_LT(fs::file_size(path), 2'000'000u);
  const auto answer = sent(path, "image/png");
  EXPECT_EQ(answer["media_type"], "application/octet-stream");
  EXPECT_EQ(answer["thumb_cid"], "");
  EXPECT_EQ(answer["media_width"], 0);
  EXPECT_FALSE(answer.contains("thumb_data_b64"));
  EXPECT_EQ(answer["notice"], "«plano.png» tiene demasiados píxeles (11000 × 11000, unos 121 megapíxeles; el máximo "
                              "es 50): se envió como archivo, sin miniatura.");
  const auto cid = answer["media_cid"].get<std::string>();
  EXPECT_EQ(open_object(stored_path(cid), cid), read_file(path));
  // An ordinary photo's answer carries no notice.
  EXPECT_FALSE(sent(make_media("foto.jpg", photo_args("64x48")), "image/jpeg").contains("notice"));
}

struct ResidentMib {
  double before = 0;
  double peak = 0;
};

// This process's resident size before `work` and its peak while it runs: the peak is started
// again from the present size first, so what earlier tests took does not count.
template <typename Work>
ResidentMib resident_during(Work&& work) {
  const auto status_mib = [](const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field + ":")) return static_cast<double>(std::stol(line.substr(field.size() + 1))) / 1024;
    }
    return -1.0;
  };
  const double before = status_mib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  EXPECT_LT(status_mib("VmHWM"), before + 1) << "the peak cannot be reset (/proc/self/clear_refs)";
  work();
  return {before, status_mib("VmHWM")};
}

// Photos near and over the pixel limit. A baseline JPEG is decoded reduced in its inverse DCT,
// so a 108-megapixel phone photo costs what its 400-pixel picture costs and is thumbnailed; a
// PNG just under the limit, which libav counted with its rows padded to 64 pixels and refused,
// is thumbnailed; a picture under the limit whose frame libav will not hold (its rows, at 8
// bytes a pixel, would pass 2 GiB), or whose file is too large to read whole, goes out as a
// file and the user is told. Each send's peak resident size is printed (the JPEG just under the
// limit is here for its figure: the content filter decodes it whole); no test holds memory to
// a figure.
TEST_F(MediaSendTest, PhotosNearAndOverThePixelLimitAreThumbnailedOrTold) {
  const std::string flat_png = "python3 " + corvetail::support::test_data_dir() + "/thumbnails/flat_png.py ";
  const struct {
    std::string name, make, mime;
    std::uint32_t width, height;
    std::string notice;  // empty: a photo with its thumbnails
  } cases[] = {
      {"telefono.jpg", "ffmpeg -v error -y -f lavfi -i testsrc2=size=12000x9000 -frames:v 1 -q:v 3", "image/jpeg",
       12000, 9000, ""},
      {"casi.png", flat_png + "8660 5771 8 2", "image/png", 8660, 5771, ""},
      {"casi.jpg", "ffmpeg -v error -y -f lavfi -i testsrc2=size=8658x5772 -frames:v 1 -q:v 3", "image/jpeg", 8658,
       5772, ""},
      {"delgado.png", flat_png + "16 3000000 8 2", "image/png", 16, 3'000'000,
       "«delgado.png» no se puede descodificar dentro del límite de memoria (16 × 3000000 píxeles): se envió como "
       "archivo, sin miniatura."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = files / c.name;
    ASSERT_TRUE(run_quietly(c.make + " " + path.string())) << c.make;
    env.state.granted_paths->grant(path);
    nlohmann::json answer;
    const auto resident = resident_during([&] { answer = sent(path, c.mime); });
    std::printf("[ PEAK     ] sending %s (%u x %u, %.1f MB of file): %.0f MiB resident at most, %.0f MiB above the "
                "%.0f MiB before\n",
                c.name.c_str(), c.width, c.height, static_cast<double>(fs::file_size(path)) / 1e6, resident.peak,
                resident.peak - resident.before, resident.before);
    if (!c.notice.empty()) {
      EXPECT_EQ(answer["media_type"], "application/octet-stream");
      EXPECT_EQ(answer["thumb_cid"], "");
      EXPECT_EQ(answer["notice"], c.notice);
      continue;
    }
    EXPECT_EQ(answer["media_type"], c.mime);
    EXPECT_FALSE(answer.contains("notice")) << answer["notice"];
    EXPECT_EQ(answer["media_width"], c.width);
    EXPECT_EQ(answer["media_height"], c.height);
    EXPECT_NE(answer["thumb_cid"], "");
    const Bytes inline_jpeg = core::standard_base64_decode(answer.value("thumb_data_b64", "")).value_or(Bytes{});
    const auto inline_thumb = DecodedImage::decode(inline_jpeg);
    EXPECT_TRUE(inline_thumb && inline_thumb->size() == fit_enlarging({c.width, c.height}, kPhotoDecodeSide))
        << "the inline thumbnail, fitted into 400 pixels";
  }
  // A photo too large to hold whole for decoding is told too.
  const auto huge = make_file("enorme.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0});
  fs::resize_file(huge, kPictureReadLimit + 1);
  EXPECT_EQ(sent(huge, "image/jpeg")["notice"],
            "«enorme.jpg» pesa más de 64 MiB: se envió como archivo, sin miniatura.");
}

// A file is sealed piece by piece: stored, it is the one-shot sealing of its bytes, whatever
// their length against the pieces, under the key and CID the one-shot sealing gives.
TEST_F(MediaSendTest, FilesAreSealedInPiecesToTheOneShotBytes) {
  for (const std::size_t size : {kSendPiece - 1, kSendPiece, kSendPiece + 1, 2 * kSendPiece + 17}) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const auto info = sent(make_file("datos" + std::to_string(size) + ".bin", bytes), "application/octet-stream");
    const core::SealedMedia reference = core::encrypt_convergent(bytes);
    const auto cid = info["media_cid"].get<std::string>();
    EXPECT_EQ(cid, core::media_cid(reference.sealed));
    EXPECT_EQ(read_file(stored_path(cid)), reference.sealed);
    EXPECT_EQ(core::get_media_key(*store, cid).value()->key_hex, reference.key_hex);
    EXPECT_EQ(info["media_size"], size);
  }
}

// The file is read twice, once for its digest and once to seal it: a file changed between the
// two (here by the content filter's call, which comes between them) is not stored under a key
// that is not its own.
TEST_F(MediaSendTest, AFileChangedWhileItIsSentIsNotStored) {
  const struct {
    const char* what;
    Bytes replacement;
    std::string error;
  } cases[] = {
      {"same length, other bytes", Bytes(kSendPiece + 3, 'b'), "El archivo cambió mientras se enviaba: vuelve a adjuntarlo."},
      {"shorter", Bytes(10, 'a'), "Error leyendo archivo: el archivo se acortó mientras se leía"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = make_file("cambia.bin", Bytes(kSendPiece + 3, 'a'));
    MediaSendRequest request{"g", path, path.string(), "application/octet-stream", std::nullopt, "cambia.bin"};
    const MediaScreen rewrite = [&](const ScreenedFile&) -> std::optional<std::string> {
      write_file(path, c.replacement);
      return std::nullopt;
    };
    auto answer = run_send_pipeline(env.state, request, rewrite);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(rows("media_index"), 0);
  EXPECT_EQ(rows("messages"), 0);
  const auto folder = account_folder / "media" / core::group_folder_name("g", "Familia");
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "no object and no temporary file";
}

TEST_F(MediaSendTest, ResharesAreFoundWithinTheGroupOnly) {
  const auto photo = make_media("foto.jpg", photo_args("64x48"));
  const auto first = sent(photo, "image/jpeg", "g");
  const auto again = sent(photo, "image/jpeg", "g");
  const auto elsewhere = sent(photo, "image/jpeg", "h");

  EXPECT_EQ(again["media_cid"], first["media_cid"]);
  EXPECT_EQ(again["reshare_of_msg_id"], first["id"]);
  EXPECT_FALSE(first.contains("reshare_of_msg_id"));
  EXPECT_FALSE(elsewhere.contains("reshare_of_msg_id"));
  auto row = core::get_message(*store, "g", again["id"].get<std::string>());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->reshare_of_msg_id, first["id"].get<std::string>());
  // One object in each group's folder; the same name is kept for the same bytes.
  EXPECT_EQ(stored_path(first["media_cid"].get<std::string>()).filename(), "foto.jpg");
  EXPECT_EQ(rows("messages"), 3);
}

TEST_F(MediaSendTest, SentObjectsAreFollowedToStorageNodesAndHandedToTheLetheCopies) {
  const auto photo = make_media("foto.jpg", photo_args("640x480"));
  const auto info = sent(photo, "image/jpeg");
  const auto cid = info["media_cid"].get<std::string>();
  const auto thumb_cid = info["thumb_cid"].get<std::string>();
  const auto sealed_size = fs::file_size(stored_path(cid));
  const auto thumb_size = fs::file_size(account_folder / "media" / "_fragments" / thumb_cid);
  // Only the object itself is followed, at its sealed length, the length a node must hold.
  EXPECT_EQ(env.state.network_uploads->pending_files(),
            (std::vector<std::pair<std::string, std::uint64_t>>{{cid, sealed_size}}));
  EXPECT_EQ(wishes->calls(),
            (std::vector<std::string>{fmt::format("back_up_new_piece {} image/jpeg {}", cid, sealed_size),
                                      fmt::format("back_up_new_piece {} image/jpeg {}", thumb_cid, thumb_size),
                                      "pchat_image_preview g " + info["id"].get<std::string>()}));

  // A file without a thumbnail piece has one piece, and no image to preview.
  const auto text = sent(make_file("notas.txt", as_bytes(std::string_view("hola"))), "text/plain");
  EXPECT_EQ(wishes->calls().back(),
            fmt::format("back_up_new_piece {} text/plain {}", text["media_cid"].get<std::string>(),
                        fs::file_size(stored_path(text["media_cid"].get<std::string>()))));
}

// The preview's re-send is a task of the runtime: handed the image on a thread of the blocking
// pool, it would start nowhere.
TEST_F(MediaSendTest, AnImageReachesThePreviewOnTheRuntimesThread) {
  asio::io_context io;
  const RuntimeScope on_runtime(io);
  const auto info = sent(make_media("foto.jpg", photo_args("64x48")), "image/jpeg");
  EXPECT_EQ(wishes->calls().back(), "pchat_image_preview g " + info["id"].get<std::string>() + " on the runtime");
}

TEST_F(MediaSendTest, APrivateChatSendWaitsInTheLiveOutboxAndIsNeverAnnounced) {
  const std::string chat = "00112233445566778899aabbccddeeff";
  own_group(chat, "");
  add_ready_private_chat(env.state, chat);
  const auto info = sent(make_media("foto.jpg", photo_args("64x48")), "image/jpeg", chat);

  bool live = false;
  for (auto& command : queued()) {
    EXPECT_FALSE(std::holds_alternative<command::StartProviding>(command.value));
    if (auto* send = std::get_if<command::PublishLive>(&command.value)) live = send->send_id == info["id"];
  }
  EXPECT_TRUE(live) << "handed to the network task as a live send";
  auto waiting = core::list_live_outbox(*store);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ((*waiting)[0].msg_id, info["id"].get<std::string>());
  EXPECT_TRUE(capture->taken().empty()) << "nothing on a group topic";
}

TEST_F(MediaSendTest, AFileNameThatIsNoTextBecomesFile) {
  const auto odd = make_file(std::string("\xff\xfe.jpg"), as_bytes(std::string_view("no es una foto")));
  const auto info = sent(odd, "application/octet-stream");
  EXPECT_EQ(info["media_filename"], "file");
  auto row = core::get_message(*store, "g", info["id"].get<std::string>());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->media_filename, "file");
}

}  // namespace
}  // namespace corvetail::app::testing
