#pragma once
// The account folder's Nerve nodes ("nerve_nodes.txt") and the base URLs of those that answered
// the start's check: how an entry of the file becomes the URL the node asks.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace corvetail::app {

inline constexpr const char* kNerveNodesFile = "nerve_nodes.txt";

/// The Nerve base URLs that answered; read by everything that talks to Nerve nodes.
struct AliveNerveUrls {
  std::mutex mutex;
  std::set<std::string> urls;
};

/// Where an entry is asked for "/health": trailing "/" dropped from entries that begin with
/// "http", "http://" put before the others as they are.
std::string nerve_probe_base(std::string_view entry);

/// The entry as kept among the alive URLs: trailing "/" dropped, then "http://" put before it
/// unless it begins with "http".
std::string nerve_url(std::string_view entry);

}  // namespace corvetail::app
