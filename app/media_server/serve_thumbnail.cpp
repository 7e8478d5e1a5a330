// The answer of "/thumb/<cid>" and "/thumb_hq/<cid>": the thumbnail file made before, else one
// made now from the stored object (kept for the next request), else the picture itself when it
// is one, else the thumbnail bytes of the newest message that carries the media.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>

#include "app/media_server/media_heads.hpp"
#include "app/media_server/media_io.hpp"
#include "app/media_server/stored_object_reader.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/inline_thumbs.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app {
namespace {

struct ThumbSize {
  int side;
  int quality;
};

// The pair goes to `make_thumbnail` as it stands: "/thumb/" asks for 200 and 75, "/thumb_hq/" for
// 500 and 85.
constexpr ThumbSize kSmall{200, 75};
constexpr ThumbSize kLarge{500, 85};

// The length test comes first, so `begin() + at` and the comparison stay inside the data: "WEBP"
// at 8 needs at least 12 bytes. Both sides are compared as unsigned, because a signed char holding
// 0xff is -1 and would not equal the byte 255.
bool starts_with_bytes(const Bytes& bytes, std::string_view signature, std::size_t at = 0) {
  if (bytes.size() < at + signature.size()) return false;
  return std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// PNG, JPEG, GIF, WebP, BMP or AVIF.
bool looks_like_picture(const Bytes& bytes) {
  // RIFF is a container that WAV and AVI share, so WebP is told by the form type at offset 8 as
  // well. In AVIF the "ftyp" box name follows a 4-byte box length, hence the offset 4.
  return starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n") || starts_with_bytes(bytes, "\xff\xd8\xff") ||
         starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a") ||
         (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8)) ||
         starts_with_bytes(bytes, "BM") || starts_with_bytes(bytes, "ftypavif", 4) ||
         starts_with_bytes(bytes, "ftypavis", 4);
}

// Blocking work for the pool: finds the stored file, opens it when a key is given, then tries a
// scaled JPEG and falls back to the picture itself. `keep` is true only for the scaled JPEG. No
// result sends the caller on to the preview bytes.
std::optional<MadeThumbnail> make_thumbnail_on_demand(const MediaRequest& request, const std::string& cid,
                                                      ThumbSize size, const std::optional<std::string>& key) {
  const auto& context = request.context;
  core::MediaLookup lookup{context.data_folder, request.media_folder, cid, std::nullopt};
  // Both levels of the optional must hold a value before the path is taken; otherwise the lookup
  // runs without a relative path.
  if (auto hint = core::get_media_path(*context.store, cid); hint && *hint) lookup.relative_path = **hint;
  auto file = core::find_media_file(lookup);
  if (!file) return std::nullopt;
  Bytes plain = std::move(file->data);
  if (key) {
    // The object is opened whole here, not by range. A failure ends the attempt, so ciphertext
    // reaches neither the thumbnail maker nor the client.
    auto opened = core::decrypt_convergent(plain, *key);
    if (!opened) return std::nullopt;
    plain = std::move(*opened);
  }
  const std::string type = file->mime;
  const bool image = type.starts_with("image/");
  const bool video = type.starts_with("video/");
  if ((image || video) && context.make_thumbnail) {
    if (auto picture = context.make_thumbnail(plain, type, size.side, size.quality)) {
      return MadeThumbnail{std::move(*picture), "image/jpeg", true};
    }
    // A video that yields no picture stops here instead of reaching the fallback below, which
    // hands out the object's own bytes.
    if (video) return std::nullopt;
  }
  // A declared image type is enough; for other types the leading bytes decide, so an object of
  // unknown type that begins with "GIF89a" still passes. It is not kept: a kept file is later
  // answered with `head_stored_thumbnail`, which is given no content type.
  if (image || looks_like_picture(plain)) return MadeThumbnail{std::move(plain), served_content_type(type), false};
  return std::nullopt;
}

// Entries for another CID or with empty thumbnail data are skipped; the first that remains gives
// up its bytes by move. A failed lookup and an empty list both end as no result.
std::optional<Bytes> preview_bytes(core::SqliteStore& store, const std::string& cid) {
  auto previews = core::get_media_previews(store, {cid});
  if (!previews) return std::nullopt;
  for (auto& preview : *previews) {
    if (preview.media_cid == cid && !preview.thumb_data.empty()) return std::move(preview.thumb_data);
  }
  return std::nullopt;
}

// The view borrows the bytes, so their owner must outlive the write. The callers below keep the
// owner in the coroutine frame until `write_all` is done.
std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Tries its sources from the cheapest on, and the first that yields bytes answers and returns.
// `cid` is taken by value so that it lives in the coroutine frame across every suspension; the
// closures run on the pool refer to it there.
Awaitable<void> serve_thumbnail(MediaRequest& request, std::string cid, bool high_quality) {
  const auto& context = request.context;
  const auto file = context.data_folder / (high_quality ? "thumbs_hq" : "thumbs") / cid;
  auto stored = co_await on_blocking<std::optional<Bytes>>(
      request.blocking, [&file] { return read_whole_file(file); }, std::nullopt);
  if (stored) {
    // The body follows only when the head was written; a failed head ends the request.
    if (co_await write_all(request, head_stored_thumbnail(stored->size(), request.origin_line))) {
      co_await write_all(request, as_text(*stored));
    }
    co_return;
  }
  const ThumbSize size = high_quality ? kLarge : kSmall;
  auto made = co_await on_blocking<std::optional<MadeThumbnail>>(
      request.blocking,
      [&request, &cid, size] {
        // The key is read in the same trip to the pool as the making, which saves a second hop.
        const auto key = media_key_text(*request.context.store, cid);
        return make_thumbnail_on_demand(request, cid, size, key);
      },
      std::nullopt);
  if (made) {
    if (made->keep) {
      // The write is awaited before the answer because the closure borrows `file` and `made` from
      // this frame. Its outcome is dropped: the answer below is sent from the bytes in memory.
      co_await on_blocking<bool>(
          request.blocking,
          [&file, &made] {
            std::error_code ignored;
            std::filesystem::create_directories(file.parent_path(), ignored);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(made->bytes.data()),
                      static_cast<std::streamsize>(made->bytes.size()));
            return static_cast<bool>(out);
          },
          false);
    }
    if (co_await write_all(request,
                           head_typed_bytes(made->content_type, made->bytes.size(), request.origin_line))) {
      co_await write_all(request, as_text(made->bytes));
    }
    co_return;
  }
  // Reached when the object has no file, its key did not open it, a video gave no picture, or the
  // content is not a picture.
  auto preview = co_await on_blocking<std::optional<Bytes>>(
      request.blocking, [&context, &cid] { return preview_bytes(*context.store, cid); }, std::nullopt);
  if (preview) {
    if (co_await write_all(request, head_stored_thumbnail(preview->size(), request.origin_line))) {
      co_await write_all(request, as_text(*preview));
    }
    co_return;
  }
  co_await write_all(request, head_not_found(request.origin_line));
}

}  // namespace corvetail::app
