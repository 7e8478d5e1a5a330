#pragma once
// The small node-list files of the account folder that the connection handling keeps: the
// bootstrap lists ("bootstrap_nodes.txt", "bootstrap_known_alive.txt", one address a line) and
// the known peers ("known_peers.txt", lines "<unix seconds>|<address with /p2p/...>"). Every
// read error counts as an empty file and every write error is dropped: the files are hints.
//
// Many tasks rewrite the same files (the connection handling, the Nostr discovery and its
// probes, the Nerve health check, the commands). Each file has one lock for the whole process,
// and every rewrite reads, changes and writes the file under it (`update_node_list`), so two
// rewrites never lose each other's lines.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app {

inline constexpr std::size_t kBootstrapFileLines = 10;
inline constexpr std::size_t kKnownPeersLines = 50;

/// True when the text holds a loopback, private (10/8, 172.16/12, 192.168/16) or unspecified
/// IPv4 address, IPv6 loopback or an IPv6 link-local address, anywhere in it.
bool is_private_addr(std::string_view text);
/// True when the text holds a private IPv4 address and no loopback, unspecified or IPv6
/// loopback or link-local one: an address worth dialling on the local network.
bool is_lan_dialable(std::string_view text);

/// A node-list line as an address: "http://" or "https://" and trailing "/" go; a text that
/// begins with "/" is a multiaddress; "host:port" is that host's TCP port. None otherwise.
std::optional<p2p::Multiaddr> parse_node_address(std::string_view line);

/// Appends `line` (unless private) as the list file's last line, keeping the last `max_lines`
/// lines, one line per peer (an older line of the same /p2p/ part goes).
void remember_node_addr(const std::filesystem::path& file, const std::string& line, std::size_t max_lines);

/// Records `address` (ending in /p2p/<peer>) as known at `unix_seconds`: a private address is
/// skipped; earlier lines of the same peer go; the newest `max_lines` lines stay.
void save_known_peer(const std::filesystem::path& file, const std::string& address, std::int64_t unix_seconds,
                     std::size_t max_lines);

/// The addresses of "known_peers.txt", oldest first; lines that are not "<seconds>|<address>"
/// are skipped.
std::vector<std::string> known_peer_addresses(const std::filesystem::path& file);

/// Removes every line that equals `line` once trimmed, or whose address part after "|" does;
/// the file is rewritten only when a line went.
void remove_node_line(const std::filesystem::path& file, std::string_view line);

/// Writes the lines joined by "\n"; errors are dropped. Outside `update_node_list`, only for
/// files no other task rewrites.
void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines, bool final_newline);

/// Under the file's lock: reads its lines, lets `change` edit them, and when `change` answers
/// true writes them back (joined by "\n", and a final "\n" when asked).
void update_node_list(const std::filesystem::path& file, const std::function<bool(std::vector<std::string>&)>& change,
                      bool final_newline = false);

/// The addresses of "known_peers.txt" worth dialling, cleaning the file on the way: timestamped
/// entries older than 7 days (`unix_now` minus the time, 0 for a future time; no age test
/// without a clock), private addresses and relayed ones with two peers before the circuit go,
/// repeated trailing "/p2p/<peer>" parts collapse into one; the file is rewritten (with a
/// "[PEER-TTL]" line) only when something went or changed. Untimestamped lines never expire.
std::vector<std::string> load_known_peers(const std::filesystem::path& file, std::optional<std::uint64_t> unix_now);

}  // namespace corvetail::app
