// The node-list files the connection handling keeps in the account folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/node_lists/node_files.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Returns the exact bytes, so the tests can check line ends too. A file that cannot be opened
// reads as an empty text.
std::string files_read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held, and closes it before returning.
void write_all(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(NodeFiles, PrivateAddressTextTest) {
  const std::pair<const char*, bool> cases[] = {
      {"/ip4/127.0.0.1/tcp/1", true},         {"/ip4/10.0.0.2/tcp/1", true},
      {"/ip4/172.16.0.1/tcp/1", true},        {"/ip4/172.31.9.9/tcp/1", true},
      {"/ip4/172.32.0.1/tcp/1", false},       {"/ip4/172.1.0.1/tcp/1", false},
      {"/ip4/192.168.1.4/tcp/1", true},       {"/ip4/0.0.0.0/tcp/1", true},
      {"/ip6/::1/tcp/1", true},               {"/ip6/fe80::1/tcp/1", true},
      {"/ip4/203.0.113.5/tcp/1", false},      {"/dns4/example.org/tcp/1", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_private_addr(text), expected) << text;
  // This test is narrower than is_private_addr: loopback is private, but another machine on the
  // network cannot reach it. A public address is not a LAN address either.
  EXPECT_TRUE(is_lan_dialable("/ip4/192.168.1.4/tcp/1"));
  EXPECT_FALSE(is_lan_dialable("/ip4/127.0.0.1/tcp/1"));
  EXPECT_FALSE(is_lan_dialable("/ip4/203.0.113.5/tcp/1"));
}

TEST(NodeFiles, ParsesNodeListLines) {
  // Besides multiaddr text, a line may be a URL or a bracketed IPv6 address with a port. Outer
  // blanks and a trailing slash go, and the host decides between ip4, ip6 and dns.
  const std::pair<const char*, const char*> cases[] = {
      {"/ip4/203.0.113.5/tcp/4001", "/ip4/203.0.113.5/tcp/4001"},
      {"  /ip4/203.0.113.5/tcp/4001/ ", "/ip4/203.0.113.5/tcp/4001"},
      {"http://203.0.113.5:4001/", "/ip4/203.0.113.5/tcp/4001"},
      {"https://node.example.org:443", "/dns/node.example.org/tcp/443"},
      {"[2001:db8::1]:4001", "/ip6/2001:db8::1/tcp/4001"},
  };
  for (const auto& [line, expected] : cases) {
    auto address = parse_node_address(line);
    ASSERT_TRUE(address) << line;
    EXPECT_EQ(address->to_string(), expected) << line;
  }
  EXPECT_FALSE(parse_node_address("not an address"));
  // A bare host name is refused, since there is no port to dial.
  EXPECT_FALSE(parse_node_address("example.org"));
}

TEST(NodeFiles, KnownPeersKeepOneLinePerPeerAndTheNewestFifty) {
  corvetail::testing::TempFolder folder;
  const auto file = folder.path() / "known_peers.txt";
  save_known_peer(file, "/ip4/203.0.113.5/tcp/1/p2p/A", 100, 50);
  save_known_peer(file, "/ip4/192.168.1.4/tcp/1/p2p/B", 101, 50);
  save_known_peer(file, "/ip4/203.0.113.6/tcp/2/p2p/A", 102, 50);
  // A line is the time, a bar and the address, with no newline after the last one. Both public
  // addresses belong to peer A, so the save at 102 replaces the one from 100.
  EXPECT_EQ(files_read_all(file), "102|/ip4/203.0.113.6/tcp/2/p2p/A") << "the private address is skipped, A's old line goes";
  std::vector<std::string> saved;
  for (int i = 0; i < 60; ++i) {
    // A fresh key for each round gives 60 different peers, so no save replaces an earlier one and
    // only the cap removes lines.
    const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
    saved.push_back("/ip4/203.0.113.7/tcp/" + std::to_string(i + 1) + "/p2p/" + peer.to_base58());
    save_known_peer(file, saved.back(), 200 + i, 50);
  }
  // The cap of 50 removes A's line and the first ten of the 60, leaving ports 11 to 60. The
  // addresses come back oldest first and without their times.
  EXPECT_EQ(known_peer_addresses(file), std::vector<std::string>(saved.begin() + 10, saved.end()));
  save_known_peer(file, "/ip4/203.0.113.8/tcp/1", 300, 50);
  save_known_peer(file, "/ip4/203.0.113.8/tcp/2", 301, 50);
  const auto last = known_peer_addresses(file);
  // One line per peer applies only where the address names a peer. These two differ just in the
  // port and both stay, as the two newest lines.
  EXPECT_EQ(std::vector<std::string>(last.end() - 2, last.end()),
            (std::vector<std::string>{"/ip4/203.0.113.8/tcp/1", "/ip4/203.0.113.8/tcp/2"}))
      << "addresses without a peer do not replace each other";
}

TEST(NodeFiles, KnownPeerLinesThatAreNotAddressesAreSkipped) {
  corvetail::testing::TempFolder folder;
  const auto file = folder.path() / "known_peers.txt";
  // Only the first line has both a numeric time and an address that parses. The others fail by
  // having no bar, a time that is not a number, and a text that is not an address. A bad line does
  // not stop the reading of those after it.
  write_all(file, "12|/ip4/203.0.113.5/tcp/1\nnonsense\nx|/ip4/203.0.113.5/tcp/2\n13|garbage\n");
  EXPECT_EQ(known_peer_addresses(file), std::vector<std::string>{"/ip4/203.0.113.5/tcp/1"});
}

TEST(NodeFiles, RememberedBootstrapLinesStayTenAndOnePerPeer) {
  corvetail::testing::TempFolder folder;
  const auto file = folder.path() / "bootstrap_nodes.txt";
  remember_node_addr(file, "/ip4/192.168.1.1/tcp/1/p2p/L", 10);
  EXPECT_FALSE(std::filesystem::exists(file)) << "a private address is not remembered";
  // Peers R0 to R11 get ports 1 to 12. With a cap of 10, R0 and R1 fall out and R2 to R11 stay.
  for (int i = 0; i < 12; ++i) remember_node_addr(file, "/ip4/203.0.113.1/tcp/" + std::to_string(i + 1) + "/p2p/R" + std::to_string(i), 10);
  // R5 is still listed with port 6. Its new address replaces that line and moves to the end, so
  // the count stays at ten and no other peer is pushed out.
  remember_node_addr(file, "/ip4/203.0.113.9/tcp/9/p2p/R5", 10);
  const auto text = files_read_all(file);
  EXPECT_EQ(text.find("/tcp/6/p2p/R5"), std::string::npos) << "R5's old line went";
  EXPECT_EQ(text.find("R0\n"), std::string::npos) << "the oldest lines went";
  EXPECT_TRUE(text.ends_with("/ip4/203.0.113.9/tcp/9/p2p/R5"));
  // Nine newlines mean ten lines, because the last one has none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

TEST(NodeFiles, RemovingALineRewritesOnlyWhenOneMatched) {
  corvetail::testing::TempFolder folder;
  const auto file = folder.path() / "known_peers.txt";
  write_all(file, "  /ip4/203.0.113.5/tcp/1/p2p/A \n12|/ip4/203.0.113.5/tcp/1/p2p/A\n13|/ip4/203.0.113.6/tcp/1/p2p/B");
  // The time of the last write shows whether the file was rewritten: a removal without a match
  // must leave it alone.
  const auto before = std::filesystem::last_write_time(file);
  remove_node_line(file, "/ip4/198.51.100.1/tcp/1/p2p/C");
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  remove_node_line(file, "/ip4/203.0.113.5/tcp/1/p2p/A");
  // The address is compared without its blanks and without the time in front, so one call removes
  // both forms. The rewritten file ends in a newline, although the last line had none before.
  EXPECT_EQ(files_read_all(file), "13|/ip4/203.0.113.6/tcp/1/p2p/B\n")
      << "the blank-padded line and the dated line of the dead address both go";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
