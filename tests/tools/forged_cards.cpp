// A member's hostile stand-in for the end-to-end tests: a node that holds a group's key, as every
// member does, and seals cards of the group with whatever fields it is told, as a member's
// rebuilt program could. It signs them with a key of its own and publishes them to the peers on
// the group's topic, where every member's program opens them. It never subscribes to the topic
// itself, so no program counts it among the group's people.
//
//   forged_cards --listen ADDRESS [--listen ADDRESS]...
//
// Then one command a line on stdin:
//   dial ADDRESS/p2p/PEER               dials a program at one of its listen addresses
//   group GROUP_ID KEY_HEX KEY_VERSION  the group its cards are of, sealed with that key
//   card JSON                           publishes a card of the group: {"name", "created_at",
//                                       "created_at_ns" (decimal text: a double does not hold it
//                                       exactly), "creator_peer_id" (hex), "name_at_creation" (hex),
//                                       "creator_name"}, each optional
// Its stdout, one line per fact:
//   peer id: <id>            listening on <address>
//   connected: <peer>        not connected: <peer> within <n> s
//   published card           not published: <why>
//   refused: <line> (<why>)
// Logs go to stderr at the level of SPDLOG_LEVEL. It ends when stdin closes.
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/group_key_text.hpp"
#include "core/identity/topics.hpp"
#include "core/node/sealed_group_card.hpp"
#include "core/records/gossip_envelope.hpp"
#include "p2p/util/hex.hpp"
#include "tests/tools/tool_swarm.hpp"

namespace {

using namespace corvetail;
using tools::say;

constexpr const char* kAgent = "corvetail-tests/forged-cards";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The group the text describes; nothing when it is not a JSON object of the fields above.
std::optional<core::Group> described(const std::string& group_id, const std::string& text) {
  const auto fields = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!fields.is_object()) return std::nullopt;
  core::Group group;
  group.id = group_id;
  group.topic_ids = {core::group_topic(group_id)};
  try {
    group.name = fields.value("name", std::string());
    group.created_at = fields.value("created_at", std::int64_t{0});
    const std::string instant = fields.value("created_at_ns", std::string("0"));
    std::size_t read = 0;
    group.created_at_ns = std::stoll(instant, &read);
    if (read != instant.size()) return std::nullopt;
    group.creator_name = fields.value("creator_name", std::string());
    auto creator = hex_decode(fields.value("creator_peer_id", std::string()));
    auto name_at_creation = hex_decode(fields.value("name_at_creation", std::string()));
    if (!creator || !name_at_creation) return std::nullopt;
    group.creator_peer_id = std::move(*creator);
    group.name_at_creation.assign(name_at_creation->begin(), name_at_creation->end());
  } catch (const std::exception&) {  // a field of another type, an instant that is no number
    return std::nullopt;
  }
  return group;
}

class ForgingNode {
 public:
  explicit ForgingNode(asio::io_context& io) : io_(io) {}

  bool start(const std::vector<std::string>& listen) { return node_.start(listen, "forged_cards"); }

  void take(const std::string& line) {
    if (line.starts_with("dial ")) return node_.dial(line.substr(5));
    if (line.starts_with("group ")) return join(line);
    if (line.starts_with("card ")) return publish(line.substr(5));
    say("refused: " + line + " (the commands are dial, group and card)");
  }

 private:
  void join(const std::string& line) {
    char id[65] = {}, key[65] = {};
    unsigned version = 0;
    if (std::sscanf(line.c_str(), "group %64s %64s %u", id, key, &version) != 3) {
      return say("refused: " + line + " (group GROUP_ID KEY_HEX KEY_VERSION)");
    }
    auto parsed = core::parse_group_key(key);
    if (!parsed) return say("refused: " + line + " (the key is not 64 hex digits)");
    group_id_ = id;
    key_ = *parsed;
    key_version_ = version;
  }

  void publish(const std::string& fields) {
    if (!key_) return say("refused: card (no group yet)");
    auto group = described(group_id_, fields);
    if (!group) return say("refused: card " + fields + " (not an object of the card's fields)");
    const p2p::PeerId self = p2p::PeerId::from_public_key(node_.keypair().public_key());
    auto card = core::make_sealed_group_card(*group, *key_, key_version_, self, node_.keypair());
    if (!card) return say("not published: the card could not be sealed (" + std::string(core::to_string(card.error())) + ")");
    const auto envelope = core::encode_gossip_envelope(core::GossipEnvelope{
        core::envelope_type::sealed_group_card, core::encode_sealed_group_card(*card), self.to_bytes(), unix_now()});
    auto sent = node_.behaviour().gossipsub().publish(p2p::gossipsub::TopicHash{core::group_topic(group_id_)}, envelope);
    say(sent ? "published card" : "not published: " + sent.error().debug());
  }

  asio::io_context& io_;
  tools::ToolSwarm node_{io_, kAgent, [](core::NodeBehaviourEvent&) {}};
  std::string group_id_;
  std::optional<core::GroupKeyBytes> key_;
  std::uint32_t key_version_ = 0;
};

int run(int argc, char** argv) {
  std::vector<std::string> listen;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--listen" && i + 1 < argc) {
      listen.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: forged_cards --listen ADDRESS [--listen ADDRESS]...\n");
      return 2;
    }
  }
  if (listen.empty()) {
    std::fprintf(stderr, "forged_cards needs a --listen address the programs can reach\n");
    return 2;
  }
  spdlog::set_default_logger(spdlog::stderr_logger_mt("forged_cards"));
  spdlog::cfg::load_env_levels();

  asio::io_context io;
  ForgingNode node(io);
  if (!node.start(listen)) return 1;
  tools::serve_lines(io, [&node](const std::string& line) { node.take(line); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
