#pragma once
// What the test tools that take one command a line on stdin and answer one fact a line on stdout
// share: the answer, the dial command's address, a bounded wait, and the loop that reads stdin.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::tools {

inline void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

template <class Duration>
std::string seconds(Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

struct DialTarget {
  p2p::Multiaddr address;
  p2p::PeerId peer;
};

/// The address and peer of "ADDRESS/p2p/PEER"; says the refusal and answers nothing otherwise.
inline std::optional<DialTarget> dial_target(const std::string& text) {
  if (const auto at = text.rfind("/p2p/"); at != std::string::npos) {
    auto address = p2p::Multiaddr::parse(text.substr(0, at));
    auto peer = p2p::PeerId::from_str(text.substr(at + 5));
    if (address && peer) return DialTarget{std::move(*address), std::move(*peer)};
  }
  say("refused: dial " + text + " (not an address ending in /p2p/PEER)");
  return std::nullopt;
}

/// Checks `holds` every tenth of a second until it holds or `deadline` passes, then calls `done`
/// with the outcome.
template <class Holds, class Done>
void check_until(asio::io_context& io, std::chrono::steady_clock::time_point deadline, Holds holds, Done done) {
  if (holds()) return done(true);
  if (std::chrono::steady_clock::now() >= deadline) return done(false);
  auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
  timer->async_wait([&io, timer, deadline, holds = std::move(holds), done = std::move(done)](const std::error_code&) {
    check_until(io, deadline, std::move(holds), std::move(done));
  });
}

/// Runs `io`, handing it each line of stdin through `take`, until stdin closes.
template <class Take>
void serve_lines(asio::io_context& io, Take take) {
  auto work = asio::make_work_guard(io);
  std::thread reader([&io, &take, &work] {
    for (std::string line; std::getline(std::cin, line);) {
      asio::post(io, [&take, line] { take(line); });
    }
    asio::post(io, [&work] { work.reset(); });
    asio::post(io, [&io] { io.stop(); });
  });
  io.run();
  reader.join();
}

}  // namespace corvetail::tools
