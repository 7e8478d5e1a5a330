#pragma once
// A real media server on a real store and data folder, reached through curl (and a raw socket
// where curl would hide what is tested). Objects are written into the media folder as the
// node keeps them: the file under its CID and a ".mime" side file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "app/media_server/media_server_setup.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/object_names.hpp"
#include "core/store/media_keys.hpp"
#include "tests/app/media_server/recording_media_wishes.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/within_ten_seconds.hpp"

namespace corvetail::app::testing {

inline constexpr std::string_view kOrigin = "http://127.0.0.1:4321";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

/// The output of a shell command and its exit status.
inline std::pair<std::string, int> run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  return {output, ::pclose(pipe)};
}

inline std::string patterned_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

using corvetail::p2p::testing::within_ten_seconds;

/// What the server wrote on `fd` until it closed; none when it did not close within the
/// socket's read limit. A reset counts as a close: a head cut off before the server read all
/// of it leaves bytes unread.
inline std::optional<std::string> read_until_closed(int fd) {
  std::string answer;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
  if (n < 0 && errno != ECONNRESET) return std::nullopt;
  return answer;
}

struct CurlAnswer {
  std::string head;
  std::string body;
};

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_store(folder_ / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
    auto listener = bind_media_listener();
    ASSERT_TRUE(listener) << listener.error().message;
    key_ = listener->access_key();
    port_ = listener->port();
    MediaServerSetup setup;
    setup.store = store_;
    setup.data_folder = folder_.path();
    setup.allowed_origin = [this] { return origin_; };
    if (downloads_) setup.downloads = downloads_;
    if (peer_cache_) setup.peer_cache = peer_cache_;
    if (clock_) setup.clock = clock_;
    setup.player_activity = player_activity_;
    setup.wishes = wishes_;
    auto started = start_media_server(std::move(*listener), std::move(setup));
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::make_unique<RunningMediaServer>(std::move(*started));
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + key_; }
  std::string origin_line() const { return "Access-Control-Allow-Origin: " + origin_ + "\r\n"; }
  std::filesystem::path media_root() const { return folder_ / "media"; }

  /// A plain object in the media folder; its CID.
  std::string put_plain(const std::string& bytes, std::string_view mime) {
    const auto cid = core::sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    write_text(media_root() / cid, bytes);
    write_text(media_root() / (cid + ".mime"), mime);
    return cid;
  }

  /// The object sealed as the node seals it, with its key in the store; its CID.
  std::string put_sealed(const std::string& plain, std::string_view mime) {
    const auto sealed =
        core::encrypt_convergent(ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    const auto cid = core::media_cid(sealed.sealed);
    write_text(media_root() / cid, std::string(sealed.sealed.begin(), sealed.sealed.end()));
    write_text(media_root() / (cid + ".mime"), mime);
    EXPECT_TRUE(core::upsert_media_key(*store_, cid, sealed.key_hex, "", 1));
    return cid;
  }

  /// A raw client connected to the server, its reads limited to 10 s; -1 when it could not connect.
  int connect_client() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  /// curl's answer: the head exactly as it came, and the body.
  CurlAnswer curl(const std::string& arguments, const std::string& url) const {
    const auto head = folder_ / "curl.head";
    const auto body = folder_ / "curl.body";
    std::filesystem::remove(head);
    std::filesystem::remove(body);
    const auto [output, status] = run_command("curl -s --max-time 60 -D '" + head.string() + "' -o '" +
                                              body.string() + "' " + arguments + " '" + url + "'");
    EXPECT_EQ(status, 0) << output;
    return {read_text(head), read_text(body)};
  }

  corvetail::testing::TempFolder folder_;
  std::string origin_ = std::string(kOrigin);
  core::SqliteStorePtr store_;
  std::shared_ptr<MediaDownloads> downloads_;
  /// The node's media-object cache, when the test fills it itself.
  std::shared_ptr<MediaPeerCache> peer_cache_;
  std::shared_ptr<p2p::TimerSource> clock_;  ///< the server's steady timers when none
  std::shared_ptr<PlayerActivity> player_activity_ = std::make_shared<PlayerActivity>();
  std::shared_ptr<RecordingMediaWishes> wishes_ = std::make_shared<RecordingMediaWishes>();
  std::string key_;
  std::uint16_t port_ = 0;
  std::unique_ptr<RunningMediaServer> server_;
};

}  // namespace corvetail::app::testing
