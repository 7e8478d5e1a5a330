#pragma once
// The interface for a browser: an HTTP/1.1 server on 127.0.0.1 that serves the embedded page
// to anyone on this machine, and commands and events only to the page that took this start
// (page_trust.hpp says who that is).
//
//   GET /, /index.html, /assets/…      the page (Brotli when accepted), under the page's policy
//   GET /hello?nonce=<nonce>           to anyone: this start's proofs for the page's nonce
//   POST /claim                        {"nonce", "key", "credential"} or {"nonce", "page"}: the
//                                      start taken; 200 the claim's answer | 403 | 409 taken
//   POST /ipc/<name>  X-Corvetail-Token  200 JSON answer | 400 failure text | 404 unknown name
//   GET /events?token=<token>&nonce=<nonce>  Server-Sent Events, the program's heartbeat first
//                                      (program_heartbeat.hpp, with the stream's proof in it),
//                                      ": ping" every 15 s, "page-unfollowed" once a contested
//                                      claim made this start follow nobody to the next one
//   POST /upload/<name>  X-Corvetail-Token  the body streamed into the upload staging folder;
//                                      200 {"path": …} granted to the send command
// A token is the calls token of the credential that took this start; the launch key itself opens
// only a claim. Every request that names an origin must come from the page's own.
//
// The token, the origin, the method and the body's size are checked on the head, before any body
// is read: a refused request gets its answer and the connection closes. At most 128 connections
// are held (a new one replaces the one that has waited longest for its request), and one that
// has not finished a request 30 s after it began waiting is closed (see request_limits.hpp).
//
//   auto server = BrowserServer::start(runtime.io(), options, calls);
//   auto file = PageFile::write(data_root, (*server)->port(), (*server)->address());
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "app/media_send/upload_staging.hpp"
#include "app/records/interface_events.hpp"
#include "app/shell/browser/page_trust.hpp"
#include "app/shell/shell_plugins.hpp"
#include "core/platform/data_protection.hpp"
#include "p2p/core/timer.hpp"
#include "ui/embedded_assets.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

/// The account the page belongs to: its page secret (page_secret.hpp), and the data folder, where
/// the credential the page follows from one start to the next is kept, sealed (followed_pages.hpp).
struct PageAccount {
  SecretBytes secret;
  std::filesystem::path data_root;
  std::shared_ptr<const core::DataProtection> protection;
};

/// Told to the page that took this start once a contested claim made it follow nobody.
inline constexpr const char* kPageUnfollowedEvent = "page-unfollowed";

struct BrowserServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string key;
  std::span<const ui::EmbeddedAsset> assets;
  std::string policy;  // the Content-Security-Policy value
  /// Measures the idle limit; null: `io`'s steady clock (tests drive it by hand).
  std::shared_ptr<p2p::TimerSource> timers;
  /// Where uploaded files go; null: uploads are refused.
  std::shared_ptr<UploadStaging> staging{};
  /// None: a claim answers no page secret, and this start follows nobody to the next one.
  std::optional<PageAccount> account{};
  /// The port stands in for the kept one, which someone else held: this start follows nobody.
  bool stand_in = false;
};

class BrowserServer {
 public:
  /// Binds and starts serving on `io`'s threads; fails with the bind error's text. The key is
  /// 64 hex digits (launch_key.hpp).
  static tl::expected<std::unique_ptr<BrowserServer>, std::string> start(asio::io_context& io,
                                                                          BrowserServerOptions options,
                                                                          CallHandler calls);
  ~BrowserServer();

  std::uint16_t port() const;
  const std::string& key() const;
  /// "http://127.0.0.1:<port>/#key=<key>"
  std::string address() const;
  /// Delivers to every open event stream.
  std::shared_ptr<InterfaceEvents> events() const;
  /// Stops accepting and closes every event stream; calls in flight still answer.
  void stop();

  struct Impl;

 private:
  explicit BrowserServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvetail::app
