/*
 * Turns a video from any of its sources into a `VideoInput` and a log label, then has one worker
 * thread decode it while the caller waits. The public functions differ only in how the bytes are
 * reached: by path, from memory, or through a decrypting reader. Failures end as an empty
 * optional, mostly after a log line.
 */
#include "app/thumbnails/video_thumbnail.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <thread>

#include "app/thumbnails/video_decode.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

/// The decoder runs on a thread of its own, so that a fault inside it reaches the caller as a
/// logged failure and the caller's thread keeps none of the decoder's state.
std::optional<Bytes> run_on_own_thread(const VideoInput& input, const std::string& label, std::uint32_t side,
                                       std::uint8_t quality) {
  // Starts as an error, so a worker that throws before assigning leaves no value behind.
  tl::expected<Bytes, std::string> result = tl::unexpected(std::string());
  std::string fault;
  try {
    std::thread worker([&] {
      // An exception leaving a thread's function would end the process, so it is caught here and
      // carried out as text.
      try {
        result = decode_video_thumbnail(input, label, side, quality);
      } catch (const std::exception& error) {
        fault = error.what();
      } catch (...) {
        fault = "unknown fault";
      }
    });
    // The worker writes `result` and `fault` by reference; they may be read only after this join.
    worker.join();
  } catch (const std::system_error& error) {
    // Reached when the system refuses a new thread; nothing was decoded then.
    spdlog::error("Video thumbnail thread could not start: {}", error.what());
    return std::nullopt;
  }
  // Looked at before `result`, which after a fault still holds only its empty starting error.
  if (!fault.empty()) {
    spdlog::error("Video thumbnail thread panicked: {}", fault);
    return std::nullopt;
  }
  if (!result) {
    spdlog::warn("Video thumbnail (libav) failed for {}: {}", label, result.error());
    spdlog::warn("Video thumbnail generation returned None: {}", label);
    return std::nullopt;
  }
  spdlog::info("Video thumbnail generated: {}", label);
  return std::move(*result);
}

std::optional<Bytes> video_thumbnail(const VideoInput& input, const std::string& label, std::string_view mime,
                                     std::uint32_t side, std::uint8_t quality) {
  spdlog::info("Video thumbnail request: {} ({}px, q{}, {})", label, side, quality, mime);
  return run_on_own_thread(input, label, side, quality);
}

}  // namespace

std::optional<Bytes> make_video_thumbnail(const std::filesystem::path& path, std::string_view mime,
                                          std::uint32_t side, std::uint8_t quality) {
  return video_thumbnail(VideoInput{path}, path.string(), mime, side, quality);
}

std::optional<Bytes> video_thumbnail_from_bytes(std::string_view cid, ByteView plain, std::string_view mime,
                                                std::uint32_t side, std::uint8_t quality) {
  // Lives on this stack frame, which is enough because the worker is joined before the call
  // returns.
  MemoryVideoBytes bytes(plain);
  const std::string label = std::string(utf8_prefix(cid, 16)) + " (in memory)";
  return video_thumbnail(VideoInput{{}, &bytes}, label, mime, side, quality);
}

std::optional<Bytes> video_thumbnail_from_bytes(std::string_view cid, VideoBytes& bytes, std::string_view mime,
                                                std::uint32_t side, std::uint8_t quality) {
  return video_thumbnail(VideoInput{{}, &bytes}, std::string(utf8_prefix(cid, 16)), mime, side, quality);
}

std::optional<Bytes> stored_video_thumbnail(const core::MediaLookup& object, std::string_view mime,
                                            const std::optional<std::string>& key_text, std::uint32_t side,
                                            std::uint8_t quality) {
  const auto path = core::locate_media_file(object);
  if (!path) return std::nullopt;
  // No key means the object is stored plain, and the decoder opens the file by its path.
  if (!key_text) return make_video_thumbnail(*path, mime, side, quality);
  auto sealed = SealedVideoFile::open(*path, *key_text);
  // A malformed key or a file shorter than the tag ends here, before any request is logged.
  if (!sealed) return std::nullopt;
  // The decoder reads through `sealed` whenever it is set and ignores the path beside it.
  return video_thumbnail(VideoInput{*path, &*sealed}, path->string(), mime, side, quality);
}

}  // namespace corvetail::app
