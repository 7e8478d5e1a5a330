/*
 * Fetches one media object over HTTP from the listed nodes, as a coroutine that leaves blocking
 * work to the pool. Each pass first looks whether the object has arrived by other means, then
 * tries the nodes in list order; one attempt downloads to a temporary file, compares the hash,
 * runs the content filter and stores the object. The attempt returns a variant, and its
 * alternative decides whether the next node is asked or the task ends. Events and waiters are
 * signalled only after the object has been stored.
 */
#include "app/media_fetch/nerve_fetch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <variant>

#include "app/media_fetch/http_download.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/nerve_urls.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_presence.hpp"
#include "app/swarm_task/media_v1/save_media.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/group_media.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

// Each wait starts when the pass before it has ended, so slow nodes push the later passes back.
constexpr std::chrono::seconds kPassWaits[] = {std::chrono::seconds(0), std::chrono::seconds(5),
                                               std::chrono::seconds(15)};

bool is_lower_hex64(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// What the message that carries the object says of it.
struct Expected {
  // Used as the download's cap, not as an exact size: a shorter body is left for the hash
  // comparison to reject.
  std::uint64_t max_bytes = kNerveBodyCap;
  std::string mime;
};

// A positive media_size becomes the cap, so 5000 allows 5000 bytes; zero or a negative size falls
// back to kNerveBodyCap, as does an object no message names.
Expected expected_of(core::SqliteStore& store, const std::string& cid) {
  auto message = core::find_message_by_media(store, cid);  // an error counts as none
  if (!message || !*message) return {};
  const auto& found = **message;
  return {found.media_size > 0 ? static_cast<std::uint64_t>(found.media_size) : kNerveBodyCap, found.media_type};
}

// The message's type first; the node's only for media types, which the server cannot mislabel
// into something the interface would run.
std::string mime_for(const Expected& expected, const std::string& remote) {
  if (!expected.mime.empty()) return expected.mime;
  for (const char* kind : {"image/", "video/", "audio/"}) {
    if (remote.starts_with(kind)) return remote;
  }
  return "application/octet-stream";
}

// The transfer brought no complete body; the next node is asked.
struct Failed {
  std::string text;
};
// A complete body with another hash; got is its digest, kept for the log. The next node is asked.
struct Mismatch {
  std::string got;
};
struct Blocked {};
// The bytes were right but could not be read back or stored; this ends the fetch, since another
// node could only bring the same bytes.
struct NotWritten {
  std::string text;
};
struct Stored {
  std::uint64_t size;
};
using Attempt = std::variant<Failed, Mismatch, Blocked, NotWritten, Stored>;

// The counter gives each attempt in this process its own file, so two fetches of the same object
// do not write over each other.
std::filesystem::path temporary_file(const NerveFetch& fetch) {
  static std::atomic<std::uint64_t> counter{0};
  return fetch.data_folder / "media" / fmt::format(".nerve_{}_{}.part", fetch.cid, counter++);
}

// A file shorter than size makes the read fail. The whole object is held in memory from here until
// it has been filtered and stored.
tl::expected<Bytes, std::string> read_back(const std::filesystem::path& path, std::uint64_t size) {
  Bytes bytes(size);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return tl::unexpected(std::string("the downloaded file could not be read back"));
  }
  return bytes;
}

Attempt attempt(const NerveFetch& fetch, const std::string& url, const Expected& expected) {
  std::error_code ignored;
  // The error is ignored because a missing folder shows up next, when the download cannot open its
  // file.
  std::filesystem::create_directories(fetch.data_folder / "media", ignored);
  const auto part = temporary_file(fetch);
  auto body = http_download_blocking(url, part, {kNerveRequestLimit, expected.max_bytes});
  // Every outcome passes through here, so the temporary file is removed on success as well as on
  // failure.
  auto done = [&](Attempt outcome) {
    std::filesystem::remove(part, ignored);
    return outcome;
  };
  if (!body) return done(Failed{std::move(body.error())});
  // The hash is compared before the filter runs, so only bytes that belong to the content id are
  // filtered or stored.
  if (body->sha256_hex != fetch.cid) return done(Mismatch{std::move(body->sha256_hex)});
  auto bytes = read_back(part, body->size);
  if (!bytes) return done(NotWritten{std::move(bytes.error())});
  if (fetch.filter->is_blocked_media(*bytes, "nerve_fetch")) return done(Blocked{});
  auto kept = swarm_task::keep_media_object({fetch.store, fetch.data_folder, fetch.filter, nullptr},
                                            core::HashedObject(*bytes), mime_for(expected, body->content_type));
  if (!kept) return done(NotWritten{std::move(kept.error())});
  return done(Stored{body->size});
}

p2p::Task<void> fetch_task(NerveFetch fetch) {
  const auto short_cid = truncate_utf8(fetch.cid, 16);
  // The id becomes part of a file name and a URL, and is compared with a lower-case digest, so any
  // other form is turned away first.
  if (!is_lower_hex64(fetch.cid)) {
    spdlog::debug("Nerve media fetch skipped: {} is not a content id", short_cid);
    co_return;
  }
  // The list is read once, so later changes to it do not affect this fetch; an empty list ends the
  // task without a log line.
  const auto nodes = read_list_file(fetch.data_folder / kNerveNodesFile);
  if (nodes.empty()) co_return;
  auto reading = on_blocking_pool<Expected>([store = fetch.store, cid = fetch.cid] { return expected_of(*store, cid); },
                                            Expected{});
  const auto expected = co_await std::move(reading);
  int pass = 0;
  for (const auto wait : kPassWaits) {
    ++pass;
    if (wait.count() > 0) {
      // The timers have no default, so the caller must set them: the second and third passes need
      // them.
      auto sleeping = fetch.timers->sleep(wait);
      co_await std::move(sleeping);
    }
    // Asked again on each pass, after the wait, because peers may have brought the object
    // meanwhile. An object found here ends the task without an event.
    auto looking = on_blocking_pool<bool>(
        [store = fetch.store, data = fetch.data_folder, cid = fetch.cid] {
          return downloads::media_present_locally(*store, data, cid);
        },
        false);
    if (co_await std::move(looking)) co_return;
    for (const auto& node : nodes) {
      spdlog::info("Nerve media fetch attempt {} for {}", pass, short_cid);
      auto trying = on_blocking_pool<Attempt>(
          [fetch, url = nerve_media_url(node, fetch.cid), expected] { return attempt(fetch, url, expected); },
          Attempt(Failed{"HTTP request failed: the transfer was dropped"}));
      auto outcome = co_await std::move(trying);
      // Only a failure or a mismatch lets the loop go on. With two nodes that both keep failing,
      // the three passes make six attempts before the final warning.
      if (auto* failed = std::get_if<Failed>(&outcome)) {
        spdlog::warn("Nerve media fetch failed (attempt {}): {}", pass, failed->text);
      } else if (auto* mismatch = std::get_if<Mismatch>(&outcome)) {
        spdlog::warn("Nerve media CID mismatch: expected {}, got {}", short_cid, truncate_utf8(mismatch->got, 16));
      } else if (std::holds_alternative<Blocked>(outcome)) {
        spdlog::warn("[CONTENT-FILTER] Blocked nerve media {}", short_cid);
        co_return;
      } else if (auto* lost = std::get_if<NotWritten>(&outcome)) {
        // Right bytes that could not be kept: the interface is not told of media that is not there.
        spdlog::warn("Media {} fetched from nerve but not stored: {}", short_cid, lost->text);
        co_return;
      } else {
        spdlog::info("Media {} fetched from nerve: {} bytes", short_cid, std::get<Stored>(outcome).size);
        // The payload is the id as a JSON string, quotes included.
        fetch.events->emit("media-ready", nlohmann::json(fetch.cid).dump());
        wake_arrival_waiters_now();
        co_return;
      }
    }
  }
  spdlog::warn("All nerve fallback attempts failed for media {}", short_cid);
}

// The delay precedes the first presence check, so a thumbnail that peers bring in time costs no
// request. The passes then start at 5 s, and at the earliest 10 s and 25 s, after the task begins.
p2p::Task<void> later(NerveFetch fetch) {
  auto sleeping = fetch.timers->sleep(kThumbnailNerveDelay);
  co_await std::move(sleeping);
  auto fetching = fetch_media_from_nerve(std::move(fetch));
  co_await std::move(fetching);
}

}  // namespace

std::string nerve_media_url(std::string_view entry, std::string_view cid) {
  return nerve_probe_base(entry) + "/media/" + std::string(cid);
}

p2p::BoxFuture<void> fetch_media_from_nerve(NerveFetch fetch) { return p2p::boxed(fetch_task(std::move(fetch))); }

p2p::BoxFuture<void> thumbnail_nerve_fallback(NerveFetch fetch) { return p2p::boxed(later(std::move(fetch))); }

}  // namespace corvetail::app
