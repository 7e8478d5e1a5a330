/*
 * Performs one blocking GET with libcurl, whose write callback checks, stores and hashes each
 * chunk as it arrives. The callback and the calling function share a Sink: the callback leaves
 * there the reason for any stop of its own, and the caller reads that reason before curl's result
 * code. Size and digest are taken from the Sink only after the transfer has succeeded and the file
 * has been flushed.
 */
#include "app/media_fetch/http_download.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>
#include <array>
#include <memory>

#include "app/runtime/http_response.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

struct Sink {
  CURL* curl;
  std::FILE* file;
  std::uint64_t limit;
  std::uint64_t written = 0;
  crypto_hash_sha256_state hash;
  /// Why the transfer was cut short by us, if it was.
  std::string stopped;
  long status = 0;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer with a write error, so
// each refusal returns 0 and first records its reason in stopped.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const std::size_t bytes = size * count;
  // Zero marks the first chunk: the status is read once, before anything is written, so an error
  // page never reaches the file.
  if (sink->status == 0) {
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &sink->status);
    if (sink->status < 200 || sink->status > 299) {
      sink->stopped = fmt::format("HTTP {} {}", sink->status, status_reason(static_cast<int>(sink->status)));
      return 0;
    }
  }
  // A body of exactly the limit passes. With limit 10 and 8 bytes written, a chunk of 2 is
  // accepted and a chunk of 3 is refused whole. A limit of 0 refuses every non-empty body.
  if (sink->written + bytes > sink->limit) {
    sink->stopped = fmt::format("Failed to read body: longer than {} bytes", sink->limit);
    return 0;
  }
  if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
    sink->stopped = "Failed to read body: the file could not be written";
    return 0;
  }
  crypto_hash_sha256_update(&sink->hash, reinterpret_cast<const unsigned char*>(data), bytes);
  sink->written += bytes;
  return bytes;
}

// Bytes above 0x7e are refused whether char is signed or not: a signed one turns negative and
// fails the lower bound, an unsigned one fails the upper.
bool visible_text(std::string_view text) {
  for (const char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

void init_curl_once() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for it.
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
}

}  // namespace

tl::expected<DownloadedBody, std::string> http_download_blocking(const std::string& url,
                                                                 const std::filesystem::path& target,
                                                                 const HttpDownloadOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return tl::unexpected(std::string("HTTP client error: no handle"));
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(target.c_str(), "wb"), std::fclose);
  if (!file) return tl::unexpected(fmt::format("HTTP client error: {} cannot be written", target.string()));
  CURL* curl = handle.get();
  // The sink borrows the handle and the file, both of which outlive the transfer.
  Sink sink{curl, file.get(), options.max_bytes, 0, {}, {}, 0};
  crypto_hash_sha256_init(&sink.hash);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The limit covers the whole transfer, body included, not just the connection.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  // Comes before the test of code: a stop by the callback also shows up there, but only as a
  // general write error.
  if (!sink.stopped.empty()) return tl::unexpected(std::move(sink.stopped));
  if (code != CURLE_OK) return tl::unexpected(fmt::format("HTTP request failed: {}", curl_easy_strerror(code)));
  DownloadedBody body;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &body.status);
  // An empty body never reached the write callback: its status is checked here.
  if (body.status < 200 || body.status > 299) {
    return tl::unexpected(fmt::format("HTTP {} {}", body.status, status_reason(static_cast<int>(body.status))));
  }
  // Writes are buffered, so a full disk may show only here; the close done by the file's deleter
  // reports nothing.
  if (std::fflush(file.get()) != 0) return tl::unexpected(std::string("Failed to read body: the file could not be written"));
  char* type = nullptr;
  // The text belongs to the curl handle, so it is copied into the body before the handle is
  // cleaned up.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type && visible_text(type)) body.content_type = type;
  body.size = sink.written;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&sink.hash, digest.data());
  body.sha256_hex = corvetail::hex_encode(ByteView(digest.data(), digest.size()));
  return body;
}

}  // namespace corvetail::app
