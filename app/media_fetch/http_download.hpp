#pragma once
// One HTTP GET whose body is streamed into a file and hashed on the way, for whole media
// objects fetched from Nerve nodes. No redirects are followed; a status outside 200-299 ends
// the transfer before any byte is written; a body longer than the caller's cap is cut off. The
// error texts are the ones the fetch logs:
//   "HTTP client error: {}", "HTTP request failed: {}", "HTTP {code} {reason}",
//   "Failed to read body: {}".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app {

struct HttpDownloadOptions {
  std::chrono::milliseconds timeout{60'000};
  std::uint64_t max_bytes = 0;
};

struct DownloadedBody {
  long status = 0;
  /// The "content-type" header when it is made of visible ASCII and tabs only, else empty.
  std::string content_type;
  std::uint64_t size = 0;
  /// SHA-256 of the body, 64 lower-case hex characters.
  std::string sha256_hex;
};

/// Blocks the calling thread for the transfer; `target` is created or emptied first.
tl::expected<DownloadedBody, std::string> http_download_blocking(const std::string& url,
                                                                 const std::filesystem::path& target,
                                                                 const HttpDownloadOptions& options);

}  // namespace corvetail::app
