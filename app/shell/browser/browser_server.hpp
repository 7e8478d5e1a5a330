#pragma once
// The interface for a browser: an HTTP/1.1 server on 127.0.0.1 that serves the embedded page
// to anyone on this machine, and commands and events only to the holder of this launch's key.
//
//   GET /, /index.html, /assets/…      the page (Brotli when accepted), under the page's policy
//   GET /hello?nonce=<nonce>           to anyone: this start's proofs for the page's nonce
//                                      (page_proofs.hpp), which show the page who holds its key
//   POST /claim  X-Corvetail-Key       {"nonce"[, "ticket": claim proof]}: the start taken
//                                      (page_handover.hpp); 200 the claim's answer | 409 taken
//   POST /ipc/<name>  X-Corvetail-Key  200 JSON answer | 400 failure text | 404 unknown name
//   GET /events?key=<key>[&nonce=<nonce>]  Server-Sent Events, the program's heartbeat first
//                                      (program_heartbeat.hpp; with a nonce, the stream's proof
//                                      in it), ": ping" every 15 s
//   POST /upload/<name>  X-Corvetail-Key  the body streamed into the upload staging folder;
//                                      200 {"path": …} granted to the send command
// Where a key is asked for, this start's call token does as well as the launch key: the page
// shows only the token, which opens nothing once this start has ended.
//
// The key, the origin, the method and the body's size are checked on the head, before any body
// is read: a refused request gets its answer and the connection closes. At most 128 connections
// are held (a new one replaces the one that has waited longest for its request), and one that
// has not finished a request 30 s after it began waiting is closed (see request_limits.hpp).
//
//   auto server = BrowserServer::start(runtime.io(), options, calls);
//   out << "Interfaz: " << (*server)->address() << '\n';
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "app/media_send/upload_staging.hpp"
#include "app/records/interface_events.hpp"
#include "app/shell/browser/page_proofs.hpp"
#include "app/shell/shell_plugins.hpp"
#include "core/platform/data_protection.hpp"
#include "p2p/core/timer.hpp"
#include "ui/embedded_assets.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

/// The account the page belongs to: its page secret (page_secret.hpp), and the data folder, where
/// the handover from one start to the next is kept, sealed (page_handover.hpp).
struct PageAccount {
  SecretBytes secret;
  std::filesystem::path data_root;
  std::shared_ptr<const core::DataProtection> protection;
};

struct BrowserServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string key;
  std::span<const ui::EmbeddedAsset> assets;
  std::string policy;  // the Content-Security-Policy value
  /// Measures the idle limit; null: `io`'s steady clock (tests drive it by hand).
  std::shared_ptr<p2p::TimerSource> timers;
  /// Where uploaded files go; null: uploads are refused.
  std::shared_ptr<UploadStaging> staging{};
  /// None: no page takes this start, and the page meets only starts with its key.
  std::optional<PageAccount> account{};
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
