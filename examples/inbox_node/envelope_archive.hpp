#pragma once
// The inbox node's archive switch: the group envelopes pushed to it, kept as files of a folder
// named by the SHA-256 of their bytes (hexadecimal), so that what was pushed can be compared
// byte for byte from outside. Bytes it already keeps are had already; bytes that are not a
// group envelope are refused for ever.
//
// It keeps within a budget, each file counted as its bytes and a block, and frees as the
// node's store does: a file goes 30 days after it was kept, and a push that does not fit
// pushes out the oldest files of the requester holding the most while that one would still
// hold more than the pusher; otherwise it is not archived ("full"). So a flood from a few
// requesters fills at most their share, and once they stop the archive empties again. Files
// found on opening count as kept when last written, by no requester in particular.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/node/store_wire.hpp"

namespace corvetail::examples::inbox_node {

struct KeptEnvelope {
  /// `Pushed`, or `Refused` (transient) when the folder cannot be written.
  core::store_wire::StoreReply reply;
  /// The file's name, or why nothing was kept.
  std::string detail;
};

inline constexpr std::uint64_t kArchiveLifetime = 30 * 86'400;  // seconds

class EnvelopeArchive {
 public:
  /// The folder is made (mode 0700) when missing; an error text when it cannot be.
  static Result<EnvelopeArchive> open(std::filesystem::path folder, std::uint64_t budget);

  /// Keeps `envelope` pushed by `requester` at `now` (Unix seconds).
  KeptEnvelope keep(ByteView envelope, const std::string& requester, std::uint64_t now);

 private:
  struct File {
    std::uint64_t cost;
    std::uint64_t kept;  // Unix seconds
    std::string requester;
  };
  struct Holding {
    std::uint64_t bytes = 0;
    std::set<std::pair<std::uint64_t, std::string>> files;  // (kept, name), oldest first
  };

  EnvelopeArchive(std::filesystem::path folder, std::uint64_t budget) : folder_(std::move(folder)), budget_(budget) {}

  void note(const std::string& name, File file);
  void remove(const std::string& name);
  void expire(std::uint64_t now);
  /// Pushes out the heaviest requester's oldest files, when fair, until `cost` more fits.
  bool make_room(const std::string& requester, std::uint64_t cost);

  std::filesystem::path folder_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  std::map<std::string, File> files_;
  std::set<std::pair<std::uint64_t, std::string>> by_time_;  // (kept, name), oldest first
  std::unordered_map<std::string, Holding> requesters_;
};

}  // namespace corvetail::examples::inbox_node
