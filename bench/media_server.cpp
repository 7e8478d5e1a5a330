// The local media server against nginx (nginx-light) serving the same plain file on loopback in
// the same run: a 256 MiB object fetched whole and in 1 MiB ranges by 8 clients at once, from
// our server plain and sealed. Prints MB/s of each and the ratios to nginx (above 1 is faster).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/media_server/media_server_setup.hpp"
#include "bench/summary.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/object_names.hpp"
#include "core/store/media_keys.hpp"

using namespace corvetail;

namespace {

// An exact multiple of kRange and, in ranges, of kClients: 256 ranges, 32 for each of the 8
// clients. The range loop in timed relies on this, as it asks for no shorter last range and splits
// the work evenly.
constexpr std::size_t kObjectSize = 256u * 1024 * 1024;
constexpr std::size_t kRange = 1024 * 1024;
constexpr int kClients = 8;

struct Target {
  std::uint16_t port;
  std::string path;  // the object's path on that server
};

// Tries for about two seconds (200 times, 10 ms apart), because start_nginx returns without
// waiting for nginx to listen. The caller owns the descriptor and closes it; when no try succeeds
// the whole program ends.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::cerr << "cannot connect to port " << port << "\n";
  std::exit(1);
}

// One GET to the end of the answer; the bytes received (head included).
std::size_t fetch(const Target& target, const std::string& range) {
  const int fd = connect_loopback(target.port);
  // Asking the server to close the connection is what marks the end of the answer: fetch parses no
  // Content-Length and just reads until recv returns 0.
  std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!range.empty()) request += "Range: bytes=" + range + "\r\n";
  request += "\r\n";
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) std::exit(1);
  // One buffer for each client thread, reused over all the ranges that thread fetches, so clients
  // share nothing and the allocation isn't repeated for every request.
  static thread_local std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  // The bytes are counted and dropped. A close (0) and an error (negative) both end the loop; the
  // sum goes back to timed, which compares it with what it expected.
  for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// Seconds for 8 clients to fetch the object whole each, or all its 1 MiB ranges between them.
double timed(const Target& target, bool ranges) {
  std::atomic<std::size_t> received{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is captured by value since the loop changes it while the threads run; the rest may be
    // references because every thread is joined before timed returns.
    clients.emplace_back([&, c] {
      if (!ranges) {
        received += fetch(target, "");
        return;
      }
      // Ranges are dealt out in strides, so no counter is shared: client 3 takes ranges 3, 11, 19
      // and so on up to 251.
      for (std::size_t r = c; r < kObjectSize / kRange; r += kClients) {
        // Both ends of an HTTP byte range are inclusive, hence the -1: r = 1 asks for
        // 1048576-2097151.
        received += fetch(target, std::to_string(r * kRange) + "-" + std::to_string((r + 1) * kRange - 1));
      }
    });
  }
  // The clock is read after the last join, so the time is that of the slowest client, with thread
  // start and connecting included.
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 256 MiB in ranges, 2 GiB when 8 clients each take the whole object. The count also holds the
  // response heads, so it is checked as a lower bound and not for equality.
  const std::size_t expected = ranges ? kObjectSize : kObjectSize * kClients;
  if (received < expected) {
    std::cerr << "short answers: " << received << " of " << expected << " bytes\n";
    std::exit(1);
  }
  return seconds;
}

// sin_port stays 0, which lets the kernel pick an unused port; getsockname then tells which one.
// The socket is closed so that nginx can bind the port itself.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// "daemon off" keeps the nginx master in the forked process, so the pid returned is the one main
// signals and waits for. The pid file and the temp paths named here lie in the bench folder and go
// away with it.
pid_t start_nginx(const std::filesystem::path& folder, std::uint16_t port) {
  const auto config = folder / "nginx.conf";
  // The stream is a temporary, closed at the end of this statement, so the configuration is
  // completely written before the fork.
  std::ofstream(config) << "user root;\nworker_processes auto;\ndaemon off;\nerror_log stderr;\npid "
                        << (folder / "nginx.pid").string() << ";\nevents { worker_connections 1024; }\n"
                        << "http { access_log off; sendfile on; tcp_nopush on;\n"
                        << "  client_body_temp_path " << folder.string() << "; proxy_temp_path " << folder.string()
                        << "; fastcgi_temp_path " << folder.string() << ";\n"
                        << "  server { listen 127.0.0.1:" << port << "; root " << (folder / "www").string()
                        << "; } }\n";
  const pid_t child = ::fork();
  // When exec fails, _exit ends the child without running the exit handlers or flushing the stdio
  // buffers it copied from the parent.
  if (child == 0) {
    ::execlp("nginx", "nginx", "-c", config.c_str(), "-p", folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Every object the bench asks for is on disk: the server never has to fetch one.
class FilesOnDiskOnly final : public app::MediaWishes {
 public:
  void fetch_on_demand(std::string_view) override {}
  void fetch_whole_video(std::string_view) override {}
  void hold_started(std::string_view, std::string_view) override {}
  void hold_ended(std::string_view, app::HoldOutcome) override {}
  std::optional<app::PieceOrigin> piece_origin(std::string_view) const override { return std::nullopt; }
  bool fetched_by_first_layer(std::string_view) const override { return false; }
  bool first_layer_exhausted(std::string_view) const override { return true; }
};

}  // namespace

int main() {
  // The request lines would measure the console, not the server.
  spdlog::set_level(spdlog::level::warn);
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/corvetail-bench-media-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  Bytes plain(kObjectSize);
  // A cheap fixed pattern, the same in every run, so the content ids are too: byte 0 is 0, byte 1
  // is 187 (2654435761 >> 13 = 324027, low 8 bits), byte 2 is 119.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const auto plain_cid = core::sha256_hex(plain);
  const auto sealed = core::encrypt_convergent(plain);
  // Taken from the sealed bytes, so the two forms lie side by side in the media folder under
  // different names.
  const auto sealed_cid = core::media_cid(sealed.sealed);
  write_file(folder / "data" / "media" / plain_cid, plain);
  write_file(folder / "data" / "media" / sealed_cid, sealed.sealed);
  write_file(folder / "www" / "object", plain);

  auto store = core::open_store(folder / "data" / "db");
  // The key is recorded under the sealed object's id, the name that ours_sealed asks for.
  if (!store || !core::upsert_media_key(**store, sealed_cid, sealed.key_hex, "", 1)) return 1;
  auto listener = app::bind_media_listener();
  if (!listener) return 1;
  // Port and access key are read now because the listener is moved into the server below; both go
  // into the request targets.
  const auto port = listener->port();
  const auto key = listener->access_key();
  app::MediaServerSetup setup;
  setup.store = *store;
  setup.data_folder = folder / "data";
  setup.allowed_origin = [] { return std::string("http://127.0.0.1"); };
  setup.wishes = std::make_shared<FilesOnDiskOnly>();
  auto server = app::start_media_server(std::move(*listener), std::move(setup));
  if (!server) return 1;
  const std::uint16_t nginx_port = free_port();
  const pid_t nginx = start_nginx(folder, nginx_port);

  const Target ours_plain{port, "/" + key + "/media/" + plain_cid};
  const Target ours_sealed{port, "/" + key + "/media/" + sealed_cid};
  const Target reference{nginx_port, "/object"};
  std::printf("256 MiB object, %d clients at once; MB/s and ratio to nginx-light in this run\n", kClients);
  for (const bool ranges : {false, true}) {
    const char* shape = ranges ? "1 MiB ranges" : "whole";
    // This round's time is dropped. The first one also absorbs the wait for nginx to start
    // listening, which would otherwise count against it.
    timed(reference, ranges);  // warm the page cache and both servers
    const double nginx_s = timed(reference, ranges);
    const double plain_s = timed(ours_plain, ranges);
    const double sealed_s = timed(ours_sealed, ranges);
    // The same volume that timed expects, without the heads. For whole fetches that is 2147483648
    // bytes, so 2 s would print as 1074 MB/s (10^6 bytes, not MiB).
    const double bytes = ranges ? kObjectSize : static_cast<double>(kObjectSize) * kClients;
    // Both sides move the same volume, so the ratio of speeds is the inverse ratio of times: nginx
    // at 2 s against ours at 1 s gives 2.00.
    std::printf("  %s: nginx %.0f MB/s, ours plain %.0f MB/s (ratio %.2f), ours sealed %.0f MB/s (ratio %.2f)\n",
                shape, bytes / nginx_s / 1e6, bytes / plain_s / 1e6, nginx_s / plain_s, bytes / sealed_s / 1e6,
                nginx_s / sealed_s);
    char figures[96];
    std::snprintf(figures, sizeof figures, "%.0f vs %.0f MB/s", bytes / plain_s / 1e6, bytes / nginx_s / 1e6);
    bench::summary_row("media_server", std::string(shape) + ", plain", "nginx-light", nginx_s / plain_s, figures);
    std::snprintf(figures, sizeof figures, "%.0f vs %.0f MB/s", bytes / sealed_s / 1e6, bytes / nginx_s / 1e6);
    bench::summary_row("media_server", std::string(shape) + ", sealed", "nginx-light", nginx_s / sealed_s, figures);
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  // Both servers are let go before the folder holding the files they serve is deleted.
  server->server.reset();
  std::filesystem::remove_all(folder);
  return 0;
}
