#pragma once
// The real program, started by a benchmark in browser mode on a data root of its own and driven
// through its command bridge on 127.0.0.1, as the page drives it: the start claimed with the key
// its forwarding file holds, then every call with the token (support/page_access.hpp); what a run
// leaves behind goes when it gives up. For benchmarks that measure whole programs (media_fetch,
// connections).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "bench/loopback_listener.hpp"
#include "support/page_access.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::bench {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr auto kStepLimit = std::chrono::seconds(120);

// What a run leaves behind until it ends: the programs it started and its scratch folder.
struct Leftovers {
  std::vector<pid_t> programs;
  fs::path work;
};
inline Leftovers& leftovers() {
  static Leftovers made;
  return made;
}

inline void stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

[[noreturn]] inline void give_up(const std::string& why) {
  std::cerr << program_invocation_short_name << ": " << why << "\n";
  for (const pid_t pid : leftovers().programs) stop_program(pid);
  std::error_code ignored;
  if (!leftovers().work.empty()) fs::remove_all(leftovers().work, ignored);
  std::_Exit(1);
}

inline void run_or_give_up(const std::string& command) {
  if (std::system(command.c_str()) != 0) give_up("failed: " + command);
}

// ---- HTTP on 127.0.0.1, one request per connection ---------------------------------------------

inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) give_up("no connection to the program");
  return fd;
}

inline void send_all(int fd, const std::string& bytes) {
  if (!bench::send_all(fd, bytes.data(), bytes.size())) give_up("the program closed the connection");
}

struct Response {
  int status = 0;
  std::string body;
};

/// The whole answer to one HTTP/1.0 request (the server closes after it).
inline Response http(std::uint16_t port, const std::string& method, const std::string& path, const std::string& headers,
              const std::string& body) {
  const int fd = connect_loopback(port);
  send_all(fd, method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
                   "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  std::string raw;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) give_up("a broken answer to " + path);
  return {std::stoi(raw.substr(9, 3)), raw.substr(head_end + 4)};
}

// ---- one real program ------------------------------------------------------------------------

/// A program in browser mode on a data root of its own: its interface's port and the start it took
/// there, its command bridge, and the "media-ready" events it has announced.
class Program {
 public:
  Program(const fs::path& root, const std::string& label) : label_(label) {
    int out[2];
    if (::pipe(out) != 0) give_up("no pipe");
    pid_ = ::fork();
    if (pid_ < 0) give_up("no fork");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const std::string data = root.string();
      const char* program = corvetail::support::program_path().c_str();
      ::execl(program, program, "--browser", "--data-dir", data.c_str(), "--ui-port", "0", nullptr);
      std::_Exit(127);
    }
    ::close(out[1]);
    leftovers().programs.push_back(pid_);
    // The program's output is read to its end, so it never blocks on a full pipe.
    reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return address_.port != 0; })) {
      give_up(label_ + " printed no forwarding file holding its address");
    }
    const auto address = address_;
    lock.unlock();
    port_ = address.port;
    const auto request = [this](const std::string& method, const std::string& target, const std::string& body) {
      const auto answer = http(port_, method, target, "Content-Type: application/json\r\n", body);
      return support::PageReply{answer.status, answer.body};
    };
    const auto claimed = support::claim_with_key(address, support::new_secret_hex(), request);
    if (!claimed) give_up(label_ + " did not grant its start: " + claimed.error());
    token_ = claimed->token;
    events_ = std::thread([this] { read_events(); });
  }

  ~Program() {
    stop_program(pid_);
    std::erase(leftovers().programs, pid_);
    if (events_fd_ >= 0) ::shutdown(events_fd_, SHUT_RDWR);
    events_.join();
    reader_.join();
  }

  /// The command's JSON answer; a refusal is returned as {"refused": text}.
  json call(const std::string& command, const json& args = json::object()) {
    const auto answer = http(port_, "POST", "/ipc/" + command,
                             "Content-Type: application/json\r\nX-Corvetail-Token: " + token_ + "\r\n", args.dump());
    if (answer.status != 200) return json{{"refused", answer.body}};
    return answer.body.empty() ? json() : json::parse(answer.body, nullptr, false);
  }

  /// The command's answer, retried while the program is still starting.
  json call_when_started(const std::string& command, const json& args) {
    const auto limit = Clock::now() + kStepLimit;
    for (;;) {
      auto answer = call(command, args);
      if (!answer.is_object() || !answer.contains("refused")) return answer;
      const bool starting = answer["refused"].get<std::string>().find("arrancando") != std::string::npos;
      if (!starting || Clock::now() > limit) give_up(label_ + ": " + command + " refused: " + answer["refused"].dump());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  /// Hands a file to the program as the page does in a browser; the path it may send.
  std::string upload(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto answer = http(port_, "POST", "/upload/" + file.filename().string(),
                             "Content-Type: application/octet-stream\r\nX-Corvetail-Token: " + token_ + "\r\n", bytes);
    const auto path = json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || !path.is_object() || !path.contains("path")) give_up(label_ + " refused the upload: " + answer.body);
    return path["path"].get<std::string>();
  }

  bool wait_ready(const std::string& cid, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready_.contains(cid); });
  }
  void forget_ready(const std::string& cid) {
    std::lock_guard lock(mutex_);
    ready_.erase(cid);
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  void read_output(int fd) {
    FILE* out = ::fdopen(fd, "r");
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      // The file is written before its line is printed.
      if (auto address = support::keyed_address_of_line(line)) {
        std::lock_guard lock(mutex_);
        address_ = *address;
        changed_.notify_all();
      }
      line.clear();
    }
    std::fclose(out);
  }

  // Server-sent events: "event: media-ready" then "data: \"<cid>\"".
  void read_events() {
    events_fd_ = connect_loopback(port_);
    send_all(events_fd_, "GET /events?token=" + token_ + "&nonce=" + support::new_secret_hex() +
                             " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    std::string pending;
    bool media_ready = false;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(events_fd_, buffer, sizeof buffer, 0)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        if (line.starts_with("event: ")) media_ready = line == "event: media-ready";
        if (media_ready && line.starts_with("data: ")) {
          const auto cid = json::parse(line.substr(6), nullptr, false);
          std::lock_guard lock(mutex_);
          if (cid.is_string()) ready_.insert(cid.get<std::string>());
          changed_.notify_all();
        }
      }
    }
    ::close(events_fd_);
  }

  std::string label_;
  pid_t pid_ = -1;
  std::thread reader_, events_;
  int events_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  support::KeyedAddress address_;  // from the forwarding file, under mutex_
  std::uint16_t port_ = 0;         // set once, before the events thread starts
  std::string token_;
  std::set<std::string> ready_;
};

}  // namespace corvetail::bench
