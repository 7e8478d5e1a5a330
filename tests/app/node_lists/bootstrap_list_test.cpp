/*
 * Checks how the list of bootstrap addresses is put together from files in the account folder and
 * a built-in list, and which of them may be dialled. A one-time purge clears old files first, then
 * bootstrap_addresses merges the sources, and dialable_bootstrap filters a list by address.
 */
#include "app/node_lists/bootstrap_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::app {
namespace {

const std::string kPeer = "/p2p/12D3KooWHFRevJ39a9pKe2y9g4ru4KHRFcVypd4NAwagmu7vde9y";

// The folder is created up front because an ofstream does not create missing directories.
class BootstrapListTest : public core::testing::AccountFolderTest {
 protected:
  BootstrapListTest() { std::filesystem::create_directories(folder); }
  // Binary mode keeps "\r\n" as written on every platform. The temporary stream closes at the end
  // of the statement, so the text is on disk before the tested code reads it.
  void write(const char* name, const std::string& text) const {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  bool exists(const char* name) const { return std::filesystem::exists(folder / name); }
};

TEST_F(BootstrapListTest, FirstStartPurgesOnceAndSeedsTheBuiltInList) {
  write(kBootstrapNodesFile, "/dns4/old.example/tcp/4001\n");
  write(kKnownPeersFile, "stale\n");
  purge_legacy_peer_lists(folder);
  EXPECT_FALSE(exists(kBootstrapNodesFile));
  EXPECT_FALSE(exists(kKnownPeersFile));
  // The purge leaves this marker behind, and it is what makes the second purge below keep the new
  // file.
  EXPECT_EQ(read_list_file(folder / kPeerFilterMarkerFile), std::vector<std::string>{"v2"});

  const std::vector<std::string> built_in = {"/ip4/203.0.113.7/tcp/4001" + kPeer,
                                             "/ip4/203.0.113.7/udp/4001/quic-v1" + kPeer};
  EXPECT_EQ(bootstrap_addresses(folder, built_in), built_in);

  // Later starts keep what discovery wrote since.
  write(kBootstrapNodesFile, "/dns4/new.example/tcp/4001\n");
  purge_legacy_peer_lists(folder);
  EXPECT_TRUE(exists(kBootstrapNodesFile));
}

TEST_F(BootstrapListTest, DiscoveryLinesComeFirstThenNewKnownAliveThenNewBuiltIns) {
  write(kBootstrapNodesFile, "  /ip4/198.51.100.1/tcp/1\r\n\n/ip4/198.51.100.1/tcp/1\n/ip4/198.51.100.2/tcp/2 \n");
  write(kBootstrapKnownAliveFile, "/ip4/198.51.100.2/tcp/2\n/ip4/198.51.100.3/tcp/3\n");
  const std::vector<std::string> built_in = {"/ip4/198.51.100.3/tcp/3", "/ip4/198.51.100.4/tcp/4"};
  EXPECT_EQ(bootstrap_addresses(folder, built_in),
            (std::vector<std::string>{"/ip4/198.51.100.1/tcp/1", "/ip4/198.51.100.1/tcp/1", "/ip4/198.51.100.2/tcp/2",
                                      "/ip4/198.51.100.3/tcp/3", "/ip4/198.51.100.4/tcp/4"}));
}

TEST_F(BootstrapListTest, OnlyPublicAddressesAreDialled) {
  const std::vector<std::string> listed = {
      "/ip4/192.168.1.20/tcp/4001" + kPeer,  // private
      "/ip4/127.0.0.1/tcp/4001",             // loopback
      "not an address",
      "/ip4/203.0.113.9/tcp/4001" + kPeer,
      "/dns4/boot.example/tcp/4001",
  };
  // A DNS name passes although its text does not tell which IP it leads to. The order of the input
  // is kept.
  EXPECT_EQ(dialable_bootstrap(listed),
            (std::vector<std::string>{"/ip4/203.0.113.9/tcp/4001" + kPeer, "/dns4/boot.example/tcp/4001"}));
}

}  // namespace
}  // namespace corvetail::app
