#pragma once
// The chunked transfers on the hand-driven clock, with the network task played by the test:
// each peer answers META and range requests from a script (a META answer, an error text, or
// silence), the network task's peer list comes from `swarm_peers`, and every task the download
// side spawns is kept and polled by hand.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <variant>
#include <vector>

#include "app/downloads/download_parts.hpp"
#include "app/state/state.hpp"
#include "core/media/object_names.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {

/// A download of the board as a failed comparison shows it.
inline void PrintTo(const RunningDownload& download, std::ostream* out) {
  *out << "{" << download.lane << ", \"" << download.mime_type << "\", " << download.bytes_received << "/"
       << download.total_size;
  if (download.waiting) *out << ", waiting for " << awaits_name(download.awaits);
  *out << "}";
}

}  // namespace corvetail::app

namespace corvetail::app::downloads::testing {

/// Nothing comes back until the test says so (or the request runs out of time).
struct Silence {};
using MetaScript = std::variant<core::MediaV2Meta, std::string, Silence>;

/// A future under test, polled by hand, with its output once ready.
template <class T>
struct Driven {
  explicit Driven(p2p::BoxFuture<T> future) : future(std::move(future)) {}
  p2p::BoxFuture<T> future;
  std::optional<T> output;
  bool poll(p2p::Context& cx) {
    if (output) return true;
    auto polled = future->poll(cx);
    if (polled.is_ready()) output.emplace(polled.take());
    return output.has_value();
  }
};

class TransferFixture : public ::testing::Test {
 protected:
  TransferFixture() {
    state.downloads->spawner->attach([this](p2p::BoxFuture<void> task) { spawned.push_back(std::move(task)); });
  }

  /// A store in the temporary folder, set in the application state.
  core::SqliteStore& open_store() {
    auto opened = core::open_store(folder / "db");
    EXPECT_TRUE(opened) << opened.error().message;
    store = *opened;
    state.store_cell->set(store);
    return *store;
  }

  void sql(const std::string& text) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, text)) << text;
  }

  /// Answers every command waiting on the queue as the network task would.
  void serve() {
    while (auto command = commands.try_recv()) {
      if (auto* meta = std::get_if<command::RequestMediaChunk>(&command->value)) {
        meta_asked.push_back(meta->peer);
        answer_meta(std::move(*meta));
      } else if (auto* range = std::get_if<command::RequestChunkRange>(&command->value)) {
        answer_range(std::move(*range));
      } else if (auto* peers = std::get_if<command::GetMediaSourcePeers>(&command->value)) {
        if (answer_swarm) (void)peers->reply.send(swarm_peers);
        else held_swarm.push_back(std::move(peers->reply));
      } else {
        other_commands.push_back(std::move(*command));
      }
    }
  }

  /// Polls the spawned tasks and `extra` and answers the network side until nothing moves.
  template <class... Futures>
  void run(Futures&... extra) {
    for (int pass = 0; pass < 12; ++pass) {
      auto cx = waker.context();
      serve();
      (extra.poll(cx), ...);
      auto polling = std::move(spawned);
      spawned.clear();
      std::erase_if(polling, [&](auto& task) { return task->poll(cx).is_ready(); });
      for (auto& started : spawned) polling.push_back(std::move(started));
      spawned = std::move(polling);
    }
  }

  /// Moves the clock in steps, running after each.
  template <class... Futures>
  void advance(p2p::Duration total, p2p::Duration step, Futures&... extra) {
    for (p2p::Duration moved{}; moved < total; moved += step) {
      timers->advance(std::min(step, total - moved));
      run(extra...);
    }
  }

  static std::string cid_of(const Bytes& object) { return core::sha256_hex(object); }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> channel = p2p::channel<SwarmCommand>(1024);
  SwarmCommandReceiver& commands = channel.second;
  AppState state{channel.first, timers, downloads::make_download_parts};
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  p2p::PeerId own = p2p::PeerId::random();
  std::vector<p2p::BoxFuture<void>> spawned;
  p2p::CountingWaker waker;

  std::map<p2p::PeerId, MetaScript> meta_scripts;
  std::map<p2p::PeerId, const Bytes*> objects;  // what each peer serves ranges from
  std::vector<p2p::PeerId> meta_asked;
  std::vector<p2p::PeerId> swarm_peers;
  bool answer_swarm = true;
  std::vector<command::RequestChunkRange> ranges_asked;
  std::vector<p2p::OneshotSender<Result<core::MediaV2Meta>>> held_meta;
  std::vector<p2p::OneshotSender<std::vector<p2p::PeerId>>> held_swarm;
  std::vector<SwarmCommand> other_commands;

 private:
  void answer_meta(command::RequestMediaChunk asked) {
    auto script = meta_scripts.find(asked.peer);
    if (script == meta_scripts.end()) return (void)asked.reply.send(fail("not found"));
    if (auto* answer = std::get_if<core::MediaV2Meta>(&script->second)) return (void)asked.reply.send(*answer);
    if (auto* error = std::get_if<std::string>(&script->second)) return (void)asked.reply.send(fail(*error));
    held_meta.push_back(std::move(asked.reply));
  }
  void answer_range(command::RequestChunkRange asked) {
    auto object = objects.find(asked.peer);
    if (object == objects.end()) {
      ranges_asked.push_back(std::move(asked));
      return;
    }
    const auto& bytes = *object->second;
    const auto from = std::min<std::uint64_t>(asked.offset, bytes.size());
    const auto to = std::min<std::uint64_t>(from + asked.length, bytes.size());
    (void)asked.reply.send(Bytes(bytes.begin() + from, bytes.begin() + to));
  }
};

}  // namespace corvetail::app::downloads::testing
