// What a third node learns from the hash table about objects another node received over the
// whole-object protocol, on 127.0.0.1: A fetches a group's photo and a private chat's photo
// from B and keeps both; B serves the hash table; C, connected only to B, asks B who provides
// each. The group's object names A, the private chat's names nobody.
//
// B names a provider only at an address it can hand out: the record's own (A announces its
// confirmed external addresses, and a node on 127.0.0.1 has none) or the one B's routing table
// holds for A. So A listens like any running node, and B's table learns that address, as B's
// own network loop would once it knew A as a peer it can route to.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fstream>

#include "app/periodic_tasks/provider_announce.hpp"
#include "app/swarm_task/messages/media_files.hpp"
#include "core/media/object_names.hpp"
#include "core/node/kad_records.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/swarm_task/media_v1/media_loop_node.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using examples::SwarmNode;
using testing::MediaLoopNode;

constexpr std::int64_t kNow = 1'700'000'000;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 5);
  return bytes;
}

class MediaProvidersSeenFromAThirdNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loop asks whether a peer is one of the account's devices as it takes in the peer's
    // identify, which is when it drops a peer without a public address from its table.
    auto prepare = [](std::set<p2p::PeerId>& identified) {
      return [&identified](SwarmTaskContext& context) {
        context.now_seconds = [] { return kNow; };
        context.is_sibling_device = [&identified](const p2p::PeerId& peer) {
          identified.insert(peer);
          return false;
        };
      };
    };
    a.start(io, network_key, clock, prepare(a_identified));
    c.start(io, network_key, clock, prepare(c_identified));
    ASSERT_TRUE(b.start(io, network_key, testing::serving_flags()));
    auto address = examples::listen_on_loopback(io, b);
    ASSERT_TRUE(address) << address.error().message;
    b_address = *address;
    ASSERT_TRUE(a.node.swarm->listen_on(*p2p::Multiaddr::parse(examples::kLoopbackTcp)));
    ASSERT_TRUE(examples::drive_until(io, {&b}, [&] { return !a.node.swarm->listeners().empty(); }))
        << "A listens on 127.0.0.1";
    const auto a_address = a.node.swarm->listeners().front();
    for (auto* node : {&a, &c}) ASSERT_TRUE(node->node.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {b_address})));
    ASSERT_TRUE(examples::drive_until(io, {&b}, [&] {
      return b.identified.contains(*a.node.id) && b.identified.contains(*c.node.id) && a.connected->count() == 1 &&
             c.connected->count() == 1;
    })) << "A and C reach B and identify each other";
    // B's route is handed out only after that, or B's identify would take it out again.
    ASSERT_TRUE(examples::drive_until(io, {&b}, [&] {
      return a_identified.contains(*b.id) && c_identified.contains(*b.id);
    })) << "A and C take in B's identify";
    ASSERT_EQ(b.swarm->behaviour().kademlia().add_address(*a.node.id, a_address), p2p::kad::RoutingUpdate::Success);
    // B provides a key of its own, so each node can tell when its table routes through B.
    ASSERT_TRUE(b.swarm->behaviour().kademlia().start_providing(core::media_record_key(kProbe)));
    for (auto* node : {&a, &c}) ASSERT_TRUE(routes_through_b(*node));
  }

  /// Hands the node B's address until a lookup through it answers.
  bool routes_through_b(MediaLoopNode& node) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      node.send(SwarmCommand{command::AddPeerAddress{b_address, *b.id}});
      if (node.providers(io, b, kProbe) == std::set{*b.id}) return true;
    }
    return false;
  }

  /// Stores in A a message of `chat` that carries `cid`.
  void carry(const std::string& id, const std::string& chat, const std::string& cid) {
    core::ChatMessage message;
    message.id = id;
    message.group_id = chat;
    message.sender_peer_id = Bytes(38, 0x22);
    message.timestamp = kNow;
    message.media_cid = cid;
    message.media_filename = id + ".jpg";
    message.media_type = "image/jpeg";
    ASSERT_TRUE(core::insert_message(*a.node.participant.store, message));
  }

  /// A asks for each object; B answers every request with its bytes.
  void a_fetches_from_b(const std::map<std::string, Bytes>& objects) {
    for (const auto& [cid, bytes] : objects) a.send(SwarmCommand{command::RequestMediaFromAll{cid, {}}});
    std::size_t answered = 0;
    ASSERT_TRUE(examples::drive_until(io, {&b}, [&] {
      while (!b.other_events.empty()) {
        auto event = std::move(b.other_events.front());
        b.other_events.pop_front();
        auto* media = std::get_if<core::NodeBehaviourEvent::MediaV1>(&event.value);
        auto* message = media ? std::get_if<core::MediaV1Event::Message>(&media->event.value) : nullptr;
        using Exchanged = decltype(message->message);
        auto* request = message ? std::get_if<Exchanged::Request>(&message->message.value) : nullptr;
        if (!request) continue;
        (void)request->channel.send({"image/jpeg", objects.at(request->request)});
        ++answered;
      }
      return a.events->payloads("media-ready").size() == objects.size();
    })) << answered << " requests answered";
  }

  /// What A's start-up announcement picks from its store and folder, sent as A's loop would.
  std::vector<std::string> a_announces_at_start() {
    auto candidates = announce_candidates(*a.node.participant.store, a.node.participant.folder.path());
    EXPECT_TRUE(candidates) << candidates.error().message;
    std::vector<std::string> sent;
    for (auto& [cid, file] : candidates ? candidates->kept : decltype(candidates->kept){}) {
      sent.push_back(cid);
      a.send(SwarmCommand{command::StartProviding{cid}});
    }
    return sent;
  }

  static constexpr const char* kProbe = "sonda-de-b";
  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x4e);
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  std::set<p2p::PeerId> a_identified, c_identified;
  MediaLoopNode a, c;
  SwarmNode b;
  p2p::Multiaddr b_address;
};

TEST_F(MediaProvidersSeenFromAThirdNode, AGroupsObjectNamesItsHolderAndAPrivateChatsObjectNobody) {
  p2p::testing::LogCapture log(spdlog::level::debug);
  const auto group_bytes = pattern(4000, 3), chat_bytes = pattern(3000, 4);
  const auto group_cid = core::sha256_hex(group_bytes), chat_cid = core::sha256_hex(chat_bytes);
  auto& store = *a.node.participant.store;
  core::Group group;
  group.id = "g-1";
  group.name = "Vecinos";
  ASSERT_TRUE(core::upsert_group(store, group));
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  ASSERT_TRUE(core::insert_direct_chat(store, chat));
  carry("m-1", "g-1", group_cid);
  carry("m-2", "chat-1", chat_cid);
  a_fetches_from_b({{group_cid, group_bytes}, {chat_cid, chat_bytes}});
  bool providing = false, failed = false;
  ASSERT_TRUE(examples::drive_until(io, {&b}, [&] {
    providing = providing || !log.lines_with("[DHT] Now providing: media:" + group_cid).empty();
    failed = failed || !log.lines_with("[DHT] StartProviding error").empty();
    return providing || failed;
  }));
  ASSERT_FALSE(failed) << "A's announcement reached nobody" << (failed ? log.lines_with("[DHT] StartProviding error")[0] : "");
  const auto announced = log.lines_with("[DHT] StartProviding for CID");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_NE(announced[0].find(group_cid.substr(0, 16)), std::string::npos);

  // The announcement ends once its requests are handed out, so B's copy of the record may
  // still be on its way. C's lookup, which may walk on to A once B names it, then finds A.
  std::set<p2p::PeerId> held;
  (void)examples::drive_until(io, {&b}, [&] {
    for (const auto& record : b.swarm->behaviour().kademlia().store().providers(core::media_record_key(group_cid))) {
      held.insert(record.provider);
    }
    return !held.empty();
  });
  EXPECT_EQ(held, std::set{*a.node.id}) << "B keeps A's record";
  EXPECT_EQ(c.providers(io, b, group_cid), std::set{*a.node.id}) << "C learns A through B";
  EXPECT_EQ(c.providers(io, b, chat_cid), std::set<p2p::PeerId>{}) << "a private chat's object is never announced";
}

// The start-up announcement over A's store: a group's photo, and a private chat's photo,
// thumbnail, HLS pieces and a vault copy whose message is gone, every one on A's disk. Only the
// group's is found; with the chats unreadable nothing at all is announced.
TEST_F(MediaProvidersSeenFromAThirdNode, TheStartUpAnnouncementKeepsEveryPrivateChatPieceQuiet) {
  p2p::testing::LogCapture log(spdlog::level::debug);
  auto& store = *a.node.participant.store;
  const auto folder = media_folder(store, a.node.participant.folder.path());
  std::filesystem::create_directories(folder);
  std::map<std::string, std::string> cids;  // role → content id, each an object on A's disk
  std::uint8_t seed = 10;
  for (const char* role : {"group", "photo", "thumb", "init", "segment", "saved"}) {
    const auto bytes = pattern(500, seed++);
    cids[role] = core::sha256_hex(bytes);
    std::ofstream(folder / cids[role], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
  }
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  ASSERT_TRUE(core::insert_direct_chat(store, chat));
  carry("m-1", "g-1", cids["group"]);
  core::ChatMessage video;
  video.id = "m-2";
  video.group_id = "chat-1";
  video.sender_peer_id = Bytes(38, 0x22);
  video.timestamp = kNow;
  video.media_cid = cids["photo"];
  video.thumb_cid = cids["thumb"];
  video.hls_init_cid = cids["init"];
  video.hls_manifest = "#EXTM3U";
  video.hls_segment_cids = {cids["segment"]};
  ASSERT_TRUE(core::insert_message(store, video));
  {
    auto writer = store.lock_writer();
    ASSERT_TRUE(writer->exec("INSERT INTO shared_files (cid, filename, origin_group_id) VALUES ('" + cids["saved"] +
                             "', 'copia.jpg', 'chat-1')"));
    // The thumbnail and the HLS pieces listed as files too: only the private-chat test keeps
    // them back.
    for (const char* role : {"thumb", "init", "segment"}) {
      ASSERT_TRUE(writer->exec("INSERT INTO shared_files (cid, filename) VALUES ('" + cids[role] + "', 'pieza')"));
    }
  }

  EXPECT_EQ(a_announces_at_start(), std::vector<std::string>{cids["group"]});
  ASSERT_TRUE(examples::drive_until(io, {&b}, [&] {
    return !b.swarm->behaviour().kademlia().store().providers(core::media_record_key(cids["group"])).empty();
  })) << "B keeps A's record of the group's photo";
  EXPECT_EQ(c.providers(io, b, cids["group"]), std::set{*a.node.id}) << "the announcement reaches C";
  for (const char* role : {"photo", "thumb", "init", "segment", "saved"}) {
    EXPECT_EQ(c.providers(io, b, cids[role]), std::set<p2p::PeerId>{}) << role << " of a private chat was announced";
  }

  ASSERT_TRUE(store.lock_writer()->exec("ALTER TABLE direct_chats RENAME TO hidden"));
  EXPECT_EQ(a_announces_at_start(), std::vector<std::string>{}) << "unreadable chats announce nothing";
  EXPECT_EQ(log.lines_with("[PCHAT] no se pudo leer la lista de chats").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
