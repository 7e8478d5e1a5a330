#pragma once
// The addresses the network task dials first: the bootstrap nodes found by discovery
// ("bootstrap_nodes.txt"), those seen alive before ("bootstrap_known_alive.txt") and the
// built-in fallback, in that order. List files hold one address a line; a missing or
// unreadable file counts as empty.
//
//   purge_legacy_peer_lists(account);             // once per account folder
//   auto addresses = bootstrap_addresses(account, built_in);
//   for (auto& text : dialable_bootstrap(addresses)) dial(text);
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::app {

inline constexpr const char* kBootstrapNodesFile = "bootstrap_nodes.txt";
inline constexpr const char* kBootstrapKnownAliveFile = "bootstrap_known_alive.txt";
inline constexpr const char* kKnownPeersFile = "known_peers.txt";
inline constexpr const char* kPeerFilterMarkerFile = "peer_filter_v2.done";

/// The lines of a list file: line feeds split it, a carriage return before one goes, each line
/// is trimmed and empty ones are skipped.
std::vector<std::string> read_list_file(const std::filesystem::path& path);

/// A line of a list file without the white space around it.
std::string_view trimmed_line(std::string_view line);

/// Unless the marker file exists: deletes the discovery and known-peer lists, writes the marker
/// ("v2") and logs it. Failures are ignored (a missing marker repeats the purge next start).
void purge_legacy_peer_lists(const std::filesystem::path& account);

/// Every line of the discovery file (repeats kept), then each known-alive line and each
/// built-in address not yet in the list.
std::vector<std::string> bootstrap_addresses(const std::filesystem::path& account,
                                             std::span<const std::string> built_in);

/// The entries of the list worth dialling, in order: private and loopback addresses and texts
/// that are not addresses are left out.
std::vector<std::string> dialable_bootstrap(std::span<const std::string> addresses);

}  // namespace corvetail::app
