// The answer of "/media/<cid>": a stored object whole or by range, decrypted on the fly when
// sealed, taken from its partial download while it still arrives, held briefly while it is
// about to land.
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/media_server/media_heads.hpp"
#include "app/media_server/media_io.hpp"
#include "app/media_server/stored_object_reader.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kHoldWhileDownloading = seconds(30);
constexpr auto kHoldOtherwise = seconds(3);
constexpr auto kHoldPoll = milliseconds(100);
constexpr auto kDataWait = seconds(30);
constexpr auto kShortCutWait = seconds(3);
constexpr std::uint64_t kMinimumCut = 262'144;
constexpr std::size_t kBodyBuffer = 65'536;
constexpr std::uint64_t kChunkBlock = 2'097'152;

class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OpenFile() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Where the object's bytes come from, and the key that opens them when sealed.
struct ObjectSource {
  std::filesystem::path path;
  std::string content_type;
  std::uint64_t size = 0;
  bool partial = false;
  std::optional<std::string> key;
};

std::string_view cache_value(const ObjectSource& source) { return source.partial ? kNoCache : kImmutable; }

bool shows_data(const PartialStatus& status) {
  if (status.chunk_map) {
    for (const auto flag : *status.chunk_map) {
      if (flag != 0) return true;
    }
    return false;
  }
  return status.bytes_received > 0;
}

std::uint64_t object_file_size(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The finished object or its partial download, whichever can be served now.
std::optional<ObjectSource> find_object_file(const MediaRequest& request, const std::string& cid) {
  const auto& context = request.context;
  const auto lookup = object_lookup(request, cid);
  if (auto path = core::locate_media_file(lookup)) {
    return ObjectSource{*path, served_content_type(core::read_media_mime(lookup)), object_file_size(*path), false, {}};
  }
  const auto status = context.downloads->partial_status(cid);
  std::error_code error;
  if (status && status->total_size > 0 && shows_data(*status) && std::filesystem::exists(status->part_path, error)) {
    spdlog::info("[MEDIA-SERVER] Serving .part {} ({} bytes received / {})", cid, status->bytes_received,
                 status->total_size);
    return ObjectSource{status->part_path, served_content_type(context.downloads->partial_content_type(cid)),
                        status->total_size, true, {}};
  }
  return std::nullopt;
}

// The source with its media key, read in the same trip to the blocking pool: every hop there
// costs a request more than the store lookups it carries.
std::optional<ObjectSource> find_source(const MediaRequest& request, const std::string& cid) {
  auto source = find_object_file(request, cid);
  if (source) source->key = media_key_text(*request.context.store, cid);
  return source;
}

// Whether bytes from `first` on are present in the partial download, and the last present
// offset (at most `last`). Only the download's own map counts: once the finished object has
// landed, its bytes come from it (`switch_to_final_file`), never from holes of the ".part".
std::optional<std::uint64_t> range_available(const MediaServerContext& context, const std::string& cid,
                                             std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  const auto status = context.downloads->partial_status(cid);
  if (!status) return std::nullopt;
  if (!status->chunk_map) {
    if (first >= status->bytes_received) return std::nullopt;
    return std::min(status->bytes_received - 1, last);
  }
  const auto& presence = *status->chunk_map;
  const std::uint64_t chunk = std::max<std::uint64_t>(status->chunk_size, 1);
  const std::uint64_t k = first / chunk;
  if (k >= presence.size() || presence[k] == 0) return std::nullopt;
  std::uint64_t j = k;
  const std::uint64_t stop = std::min<std::uint64_t>(last / chunk, presence.size() - 1);
  while (j + 1 <= stop && presence[j + 1] != 0) ++j;
  return std::min({size - 1, chunk * (j + 1) - 1, last});
}

// Replaces the partial file by the finished one positioned at `offset`, when it has landed.
Awaitable<bool> switch_to_final_file(MediaRequest& request, const std::string& cid, std::uint64_t offset,
                                     OpenFile& file) {
  auto path = co_await on_blocking<std::optional<std::filesystem::path>>(
      request.blocking, [&request, &cid] { return locate_object(request, cid); }, std::nullopt);
  if (!path) co_return false;
  OpenFile finished(*path);
  if (!finished.valid()) co_return false;
  file = std::move(finished);
  spdlog::info("[MEDIA-SERVER] {} transición a archivo final (offset={})", cid, offset);
  co_return true;
}

// One pass's read: at most `length` bytes at `offset`, under a disk permit.
ssize_t read_some(const MediaServerContext& context, int fd, std::uint8_t* into, std::size_t length,
                  std::uint64_t offset) {
  if (context.disk_permits) context.disk_permits->acquire();
  ssize_t n;
  do {
    n = ::pread(fd, into, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (context.disk_permits) context.disk_permits->release();
  return n;
}

struct BodyPlan {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool partial = false;  // check the chunk edges while the source is a partial download
};

// A plain finished body goes from the file to the socket in the kernel, in slices of at most
// 1 MiB, each under a disk permit; the bytes written.
Awaitable<std::uint64_t> send_file_body(MediaRequest& request, int fd, std::uint64_t first, std::uint64_t length) {
  constexpr std::uint64_t kSlice = 1024 * 1024;
  auto& socket = request.socket;
  asio::error_code error;
  socket.native_non_blocking(true, error);
  if (error) co_return 0;
  auto offset = static_cast<off_t>(first);
  std::uint64_t owed = length;
  while (owed > 0) {
    const auto& permits = request.context.disk_permits;
    if (permits) permits->acquire();
    const ssize_t n = ::sendfile(socket.native_handle(), fd, &offset, std::min(owed, kSlice));
    const int failure = errno;
    if (permits) permits->release();
    if (n > 0) {
      owed -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && failure == EINTR) continue;
    if (n < 0 && (failure == EAGAIN || failure == EWOULDBLOCK)) {
      if (!co_await wait_for_room(request)) break;
      continue;
    }
    break;  // the end of the file, or an error: the body ends short
  }
  co_return length - owed;
}

// Streams the body through one buffer; the bytes written.
Awaitable<std::uint64_t> stream_body(MediaRequest& request, const std::string& cid, OpenFile& file,
                                     const std::optional<std::string>& key, BodyPlan plan, std::uint64_t size) {
  if (!key && !plan.partial) co_return co_await send_file_body(request, file.get(), plan.first, plan.length);
  std::vector<std::uint8_t> buffer(kBodyBuffer);
  std::uint64_t position = plan.first;
  std::uint64_t owed = plan.length;
  bool partial = plan.partial;
  while (owed > 0) {
    if (partial && position % kChunkBlock >= kChunkBlock - kBodyBuffer &&
        !range_available(request.context, cid, position, position, size)) {
      if (!co_await switch_to_final_file(request, cid, position, file)) break;
      partial = false;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(owed, buffer.size()));
    const ssize_t n = read_some(request.context, file.get(), buffer.data(), want, position);
    if (n <= 0) break;
    const std::span<std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(n));
    if (key && !core::decrypt_media_range(bytes, *key, position)) break;
    if (!co_await write_all(request,
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      break;
    }
    position += static_cast<std::uint64_t>(n);
    owed -= static_cast<std::uint64_t>(n);
  }
  co_return position - plan.first;
}

// Locates the object, holding while a download may bring it; none when the hold ran out (the
// 404 is written) or the client left.
Awaitable<std::optional<ObjectSource>> locate_with_hold(MediaRequest& request, const std::string& cid,
                                                        bool& answered) {
  const auto hold_start = request.now();
  bool held = false;
  bool folder_read = false;
  for (;;) {
    auto find = [&request, &cid, &folder_read] {
      if (!folder_read) {
        request.media_folder = media_folder_of(request.context);
        folder_read = true;
      }
      return find_source(request, cid);
    };
    auto source = co_await on_blocking<std::optional<ObjectSource>>(request.blocking, find, std::nullopt);
    if (source) co_return source;
    const auto& context = request.context;
    // An object fetched whole comes without a partial file; it is as much on its way.
    const bool downloading =
        context.downloads->download_under_way(cid) || context.downloads->whole_object_being_fetched(cid);
    const auto limit = downloading ? kHoldWhileDownloading : kHoldOtherwise;
    if (request.now() - hold_start >= limit) {
      spdlog::info("[MEDIA-SERVER] 404 {} (tras {}ms, held={})", cid, request.millis_since(hold_start), held);
      co_await write_all(request, head_not_found(request.origin_line));
      answered = true;
      co_return std::nullopt;
    }
    if (!held) {
      spdlog::info("[MEDIA-SERVER] hold {} (cap={}s) — esperando a que la pieza aterrice", cid,
                   std::chrono::duration_cast<seconds>(limit).count());
      held = true;
    }
    const auto raced = co_await race_arrival_sleep_or_closure(request, kHoldPoll);
    if (raced.end == RaceEnd::Closed) {
      log_wait_abandoned(request, "[MEDIA-SERVER] " + cid, hold_start, raced.closure);
      answered = true;
      co_return std::nullopt;
    }
  }
}

enum class Waited { Present, Closed, Expired };

// One wait of a range: when it began (its abandonment line counts from there, however many
// looks it takes) and when it ends.
struct WaitWindow {
  MediaClock::time_point began;
  MediaClock::time_point deadline;
};

WaitWindow wait_window(const MediaRequest& request, MediaClock::duration limit) {
  const auto now = request.now();
  return {now, now + limit};
}

// Waits until `range_available` (or the finished file) shows bytes from `first` on, at most to
// the window's deadline; `last_present` takes the stretch found.
Awaitable<Waited> wait_for_bytes(MediaRequest& request, const std::string& cid, OpenFile& file, bool& partial,
                                 std::uint64_t first, std::uint64_t last, std::uint64_t size,
                                 const WaitWindow& window, std::uint64_t& last_present) {
  for (;;) {
    const auto step = co_await bounded_wait_step(request, window.deadline);
    if (step.step == WaitStep::ClientClosed) {
      log_wait_abandoned(request, fmt::format("[MEDIA-SERVER] {} range={}-{}", cid, first, last), window.began,
                         step.closure);
      co_return Waited::Closed;
    }
    if (step.step == WaitStep::Expired) co_return Waited::Expired;
    if (co_await switch_to_final_file(request, cid, first, file)) {
      partial = false;
      last_present = last;
      co_return Waited::Present;
    }
    if (auto present = range_available(request.context, cid, first, last, size)) {
      last_present = *present;
      co_return Waited::Present;
    }
  }
}

// A range of a partial download: waits for its first bytes (30 s), tops up a short stretch
// (3 s), then answers what is present.
Awaitable<void> serve_partial_range(MediaRequest& request, const std::string& cid, OpenFile& file,
                                    const ObjectSource& source, std::uint64_t first, std::uint64_t last,
                                    const std::optional<std::string>& key) {
  const auto& context = request.context;
  bool partial = true;
  std::uint64_t last_present = 0;
  if (auto present = range_available(context, cid, first, last, source.size)) {
    last_present = *present;
  } else {
    context.downloads->route_seek(cid, first);
    spdlog::info("[MEDIA-SERVER] Waiting for data: {} range={}-{}", cid, first, last);
    const auto waited = co_await wait_for_bytes(request, cid, file, partial, first, last, source.size,
                                                wait_window(request, kDataWait), last_present);
    if (waited == Waited::Closed) co_return;
    if (waited == Waited::Expired) {
      spdlog::info("[MEDIA-SERVER] 416 data not ready after 30s: {} range={}-{}", cid, first, last);
      co_await write_all(request, head_range_never_available(source.size, request.origin_line));
      co_return;
    }
  }
  const std::uint64_t wanted = std::min(last - first + 1, kMinimumCut);
  const auto top_up = wait_window(request, kShortCutWait);
  while (partial && last_present + 1 - first < wanted) {
    std::uint64_t found = last_present;
    const auto waited =
        co_await wait_for_bytes(request, cid, file, partial, first, last, source.size, top_up, found);
    if (waited == Waited::Closed) co_return;
    if (waited == Waited::Expired) break;
    last_present = std::max(last_present, found);
  }
  const std::string_view cache = partial ? kNoCache : kImmutable;
  if (!co_await write_all(request, head_object_range(source.content_type, first, last_present, source.size,
                                                            request.origin_line, cache))) {
    co_return;
  }
  co_await stream_body(request, cid, file, key, {first, last_present - first + 1, partial}, source.size);
}

}  // namespace

Awaitable<void> serve_media_object(MediaRequest& request, std::string cid) {
  bool answered = false;
  auto source = co_await locate_with_hold(request, cid, answered);
  if (!source) co_return;
  if (source->size == 0) {
    co_await write_all(request, head_not_found(request.origin_line));
    co_return;
  }
  const auto& key = source->key;
  if (key) {
    // A sealed object of its tag alone holds no plaintext: like an empty object, it has no byte
    // a range could name (its last byte would be at -1).
    if (source->size <= core::kMediaTagSize) {
      co_await write_all(request, head_not_found(request.origin_line));
      co_return;
    }
    source->size -= core::kMediaTagSize;
  }
  OpenFile file(source->path);
  if (!file.valid()) {
    co_await write_all(request, kHeadCannotOpen);
    co_return;
  }
  if (!request.range) {
    if (!co_await write_all(request, head_whole_object(source->content_type, source->size,
                                                              request.origin_line, cache_value(*source)))) {
      co_return;
    }
    const auto head_written = request.now();
    const auto sent = co_await stream_body(request, cid, file, key, {0, source->size, false}, source->size);
    spdlog::info("[MEDIA-SERVER] body sent: {} bytes in {}ms (cid={}.. total={}ms accept->done)", sent,
                 request.millis_since(head_written), cid.substr(0, 16), request.millis_since(request.started));
    co_return;
  }
  const std::uint64_t last =
      request.range->end && *request.range->end <= source->size - 1 ? *request.range->end : source->size - 1;
  const std::uint64_t first = std::min(request.range->start, last);
  if (source->partial) {
    co_await serve_partial_range(request, cid, file, *source, first, last, key);
    co_return;
  }
  if (!co_await write_all(request, head_object_range(source->content_type, first, last, source->size,
                                                            request.origin_line, kImmutable))) {
    co_return;
  }
  co_await stream_body(request, cid, file, key, {first, last - first + 1, false}, source->size);
}

}  // namespace corvetail::app
