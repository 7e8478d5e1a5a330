#include "app/node_lists/node_files.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "app/node_lists/bootstrap_list.hpp"

namespace corvetail::app {
namespace {

bool has_ip4_of_172_private(std::string_view text) {
  for (auto at = text.find("/ip4/172."); at != std::string_view::npos; at = text.find("/ip4/172.", at + 1)) {
    const auto rest = text.substr(at + 9);
    int second = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), second);
    if (error == std::errc() && end < rest.data() + rest.size() && *end == '.' && second >= 16 && second <= 31) return true;
  }
  return false;
}

bool text_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_loopback_or_unspecified(std::string_view text) {
  return text_contains(text, "/ip4/127.") || text_contains(text, "/ip4/0.0.0.0") || text_contains(text, "/ip6/::1/") ||
         text_contains(text, "/ip6/fe80:");
}

/// The "/p2p/<peer>" part of a line, the key that makes two lines the same peer's.
std::string_view p2p_part(std::string_view line) {
  const auto at = line.rfind("/p2p/");
  return at == std::string_view::npos ? std::string_view{} : line.substr(at);
}

std::string_view address_part(std::string_view line) {
  const auto bar = line.find('|');
  return bar == std::string_view::npos ? line : line.substr(bar + 1);
}

void keep_last(std::vector<std::string>& lines, std::size_t max_lines) {
  if (lines.size() > max_lines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max_lines));
}

/// The process-wide lock of one node-list file, by its absolute path. The few files of an
/// account folder are all there is, so the table never shrinks.
std::mutex& node_list_lock(const std::filesystem::path& file) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ignored;
  auto key = std::filesystem::absolute(file, ignored).lexically_normal().string();
  std::lock_guard lock(table_mutex);
  auto& entry = locks[key];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

/// The timestamp of a known-peers line: digits (one leading "+" allowed) before the first "|"
/// that fit 64 bits.
std::optional<std::uint64_t> line_timestamp(std::string_view line) {
  const auto bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  auto text = line.substr(0, bar);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seconds;
}

/// A relayed address naming two peers before its circuit is malformed.
bool has_two_peers_before_circuit(std::string_view address) {
  const auto circuit = address.find("/p2p-circuit");
  if (circuit == std::string_view::npos) return false;
  const auto head = address.substr(0, circuit);
  std::size_t count = 0;
  for (auto at = head.find("/p2p/"); at != std::string_view::npos; at = head.find("/p2p/", at + 5)) ++count;
  return count >= 2;
}

/// Repeated trailing copies of the same "/p2p/<peer>" collapse into one.
std::string collapse_peer_suffix(std::string_view address) {
  const auto at = address.rfind("/p2p/");
  if (at == std::string_view::npos) return std::string(address);
  const auto suffix = address.substr(at);
  auto head = address.substr(0, at);
  while (head.ends_with(suffix)) head.remove_suffix(suffix.size());
  return std::string(head) + std::string(suffix);
}

constexpr std::uint64_t kKnownPeerLifetime = 604'800;

}  // namespace

bool is_private_addr(std::string_view text) {
  return has_loopback_or_unspecified(text) || text_contains(text, "/ip4/10.") || has_ip4_of_172_private(text) ||
         text_contains(text, "/ip4/192.168.");
}

bool is_lan_dialable(std::string_view text) {
  if (has_loopback_or_unspecified(text)) return false;
  return text_contains(text, "/ip4/10.") || has_ip4_of_172_private(text) || text_contains(text, "/ip4/192.168.");
}

std::optional<p2p::Multiaddr> parse_node_address(std::string_view line) {
  auto text = trimmed_line(line);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.starts_with(scheme)) text.remove_prefix(scheme.size());
  }
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.starts_with('/')) {
    auto address = p2p::Multiaddr::parse(text);
    return address ? std::optional(*address) : std::nullopt;
  }
  // host:port, with an IPv6 host in brackets
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  const auto port = text.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string_view kind = host.find(':') != std::string_view::npos ? "ip6"
                                : host.find_first_not_of("0123456789.") == std::string_view::npos ? "ip4"
                                                                                                   : "dns";
  auto address = p2p::Multiaddr::parse("/" + std::string(kind) + "/" + std::string(host) + "/tcp/" + std::string(port));
  return address ? std::optional(*address) : std::nullopt;
}

void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines, bool final_newline) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out << lines[i];
    if (i + 1 < lines.size() || final_newline) out << '\n';
  }
}

void update_node_list(const std::filesystem::path& file, const std::function<bool(std::vector<std::string>&)>& change,
                      bool final_newline) {
  std::lock_guard lock(node_list_lock(file));
  auto lines = read_list_file(file);
  if (change(lines)) write_lines(file, lines, final_newline);
}

void remember_node_addr(const std::filesystem::path& file, const std::string& line, std::size_t max_lines) {
  if (is_private_addr(line)) return;
  update_node_list(file, [&](std::vector<std::string>& lines) {
    const auto peer = p2p_part(line);
    std::erase_if(lines, [&](const std::string& old) { return old == line || (!peer.empty() && p2p_part(old) == peer); });
    lines.push_back(line);
    keep_last(lines, max_lines);
    return true;
  });
}

void save_known_peer(const std::filesystem::path& file, const std::string& address, std::int64_t unix_seconds,
                     std::size_t max_lines) {
  if (is_private_addr(address)) return;
  update_node_list(file, [&](std::vector<std::string>& lines) {
    const auto peer = p2p_part(address);
    std::erase_if(lines, [&](const std::string& old) {
      const auto old_address = address_part(old);
      return old_address == address || (!peer.empty() && p2p_part(old_address) == peer);
    });
    lines.push_back(std::to_string(unix_seconds) + "|" + address);
    keep_last(lines, max_lines);
    return true;
  });
}

std::vector<std::string> load_known_peers(const std::filesystem::path& file, std::optional<std::uint64_t> unix_now) {
  std::vector<std::string> addresses;
  update_node_list(file, [&](std::vector<std::string>& lines) {
    const auto before = lines.size();
    std::vector<std::string> kept;
    bool changed = false;
    for (const auto& line : lines) {
      const auto stamp = line_timestamp(line);
      const std::string_view address = stamp ? std::string_view(line).substr(line.find('|') + 1) : std::string_view(line);
      if (stamp && unix_now && *unix_now > *stamp && *unix_now - *stamp > kKnownPeerLifetime) continue;
      if (is_private_addr(address) || has_two_peers_before_circuit(address)) continue;
      auto normal = collapse_peer_suffix(address);
      changed = changed || normal != address;
      kept.push_back(stamp ? line.substr(0, line.find('|') + 1) + normal : normal);
      // What is dialled is the text after the first "|", even of a line whose "time" is none.
      const auto bar = kept.back().find('|');
      addresses.push_back(bar == std::string::npos ? kept.back() : kept.back().substr(bar + 1));
    }
    if (!changed && kept.size() == before) return false;
    spdlog::info("[PEER-TTL] Purged {} stale/malformed peers, {} remaining after normalisation", before - kept.size(),
                 kept.size());
    lines = std::move(kept);
    return true;
  });
  return addresses;
}

std::vector<std::string> known_peer_addresses(const std::filesystem::path& file) {
  std::vector<std::string> addresses;
  for (const auto& line : read_list_file(file)) {
    const auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + bar, seconds);
    if (error != std::errc() || end != line.data() + bar) continue;
    if (parse_node_address(line.substr(bar + 1))) addresses.push_back(line.substr(bar + 1));
  }
  return addresses;
}

void remove_node_line(const std::filesystem::path& file, std::string_view line) {
  const auto wanted = trimmed_line(line);
  update_node_list(
      file,
      [&](std::vector<std::string>& lines) {
        return std::erase_if(lines, [&](const std::string& old) { return old == wanted || address_part(old) == wanted; }) > 0;
      },
      true);
}

}  // namespace corvetail::app
