/*
 * Keeps pushed envelopes as files and mirrors the folder in memory: an index by name, one by time,
 * one by requester, and a running total of cost. Opening rebuilds these from the files found; each
 * push then goes through decoding, expiry, the duplicate check, making room, writing and noting,
 * in that order. Only `note` and `remove` change the indexes, which keeps them in step with each
 * other. Nothing here takes a lock, so calls must not overlap.
 */
#include "examples/inbox_node/envelope_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/media/object_names.hpp"
#include "core/records/gossip_envelope.hpp"

namespace corvetail::examples::inbox_node {
namespace {

namespace wire = core::store_wire;
namespace fs = std::filesystem;

/// What a file costs the budget beside its bytes: the block its tail and its name take.
constexpr std::uint64_t kFileCost = 4'096;
constexpr std::string_view kPartial = ".part";

bool write_whole_file(const fs::path& path, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  // A short write skips the fsync and already counts as failure.
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  // The close stands first so that it runs even when the write failed; the other way round, `&&`
  // would skip it and leak the descriptor.
  return ::close(fd) == 0 && whole;
}

/// The Unix second a file was last written.
std::uint64_t written_at(const fs::directory_entry& entry) {
  struct stat info {};
  // A time of 0 makes the file look kept in 1970, so the next expiry removes it.
  if (::stat(entry.path().c_str(), &info) != 0 || info.st_mtime < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtime);
}

}  // namespace

Result<EnvelopeArchive> EnvelopeArchive::open(fs::path folder, std::uint64_t budget) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(Error{"cannot make " + folder.string() + ": " + error.message()});
  fs::permissions(folder, fs::perms::owner_all, error);
  EnvelopeArchive archive(folder, budget);
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from `error`, so one unreadable entry is skipped while a failure of the walk
    // itself ends the opening.
    std::error_code unreadable;
    if (!it->is_regular_file(unreadable)) continue;
    const std::string name = it->path().filename().string();
    // A file half written when the node stopped is no envelope: it would never go otherwise.
    if (name.ends_with(kPartial)) {
      fs::remove(it->path(), unreadable);
      continue;
    }
    const auto size = it->file_size(unreadable);
    if (!unreadable) archive.note(name, File{size + kFileCost, written_at(*it), {}});
  }
  if (error) return tl::unexpected(Error{"cannot read " + folder.string() + ": " + error.message()});
  return archive;
}

// Expects a name not yet in the indexes: noting one twice would count its cost twice. `keep`
// checks this first. The file is moved in last because the lines before still read it.
void EnvelopeArchive::note(const std::string& name, File file) {
  used_ += file.cost;
  auto& holding = requesters_[file.requester];
  holding.bytes += file.cost;
  holding.files.emplace(file.kept, name);
  by_time_.emplace(file.kept, name);
  files_.insert_or_assign(name, std::move(file));
}

void EnvelopeArchive::remove(const std::string& name) {
  const auto found = files_.find(name);
  if (found == files_.end()) return;
  std::error_code ignored;
  fs::remove(folder_ / name, ignored);
  const File& file = found->second;
  // The subtraction is clamped because an unsigned total would otherwise wrap round to a huge
  // value.
  used_ -= std::min(used_, file.cost);
  by_time_.erase({file.kept, name});
  const auto holding = requesters_.find(file.requester);
  if (holding != requesters_.end()) {
    holding->second.bytes -= std::min(holding->second.bytes, file.cost);
    holding->second.files.erase({file.kept, name});
    if (holding->second.files.empty()) requesters_.erase(holding);
  }
  // Last, since `file` refers into this entry.
  files_.erase(found);
}

void EnvelopeArchive::expire(std::uint64_t now) {
  while (!by_time_.empty() && by_time_.begin()->first + kArchiveLifetime <= now) {
    // A copy, because `remove` erases the set entry this name lives in and goes on using the name.
    const std::string name = by_time_.begin()->second;
    remove(name);
  }
}

bool EnvelopeArchive::make_room(const std::string& requester, std::uint64_t cost) {
  const auto mine = [&] {
    const auto holding = requesters_.find(requester);
    return holding == requesters_.end() ? std::uint64_t{0} : holding->second.bytes;
  };
  while (used_ + cost > budget_) {
    // As the store's budget: a requester pushes the others down to its own share, never below.
    const auto heaviest = std::max_element(requesters_.begin(), requesters_.end(), [](const auto& a, const auto& b) {
      return a.second.bytes < b.second.bytes;
    });
    // With a budget of 100, A holding 60 in files of 10 and B 40, a push of 10 by B finds 60 > 50
    // and evicts one file of A. At 50 each, the next push finds 50 <= 60 and is refused.
    if (heaviest == requesters_.end() || heaviest->first == requester || heaviest->second.bytes <= mine() + cost) {
      return false;
    }
    const std::string oldest = heaviest->second.files.begin()->second;
    remove(oldest);
  }
  return true;
}

KeptEnvelope EnvelopeArchive::keep(ByteView envelope, const std::string& requester, std::uint64_t now) {
  if (!core::decode_gossip_envelope(envelope)) {
    return {wire::Pushed{wire::PushOutcome::Rejected, "no es un sobre de grupo"}, "not a group envelope"};
  }
  // Before the duplicate check, so an envelope whose time has run out is stored afresh instead of
  // being reported as already had.
  expire(now);
  const std::string name = core::sha256_hex(envelope);
  if (files_.contains(name)) return {wire::Pushed{wire::PushOutcome::AlreadyHad, {}}, name};
  const std::uint64_t cost = envelope.size() + kFileCost;
  if (!make_room(requester, cost)) {
    return {wire::Pushed{wire::PushOutcome::NotArchived, "el archivo está lleno"}, "full"};
  }
  // Written under another name first: a file of that name is always whole.
  const auto path = folder_ / name;
  const auto partial = folder_ / (name + std::string(kPartial));
  if (!write_whole_file(partial, envelope) || ::rename(partial.c_str(), path.c_str()) != 0) {
    spdlog::warn("[INBOX] the envelope {} could not be kept in {}", name, folder_.string());
    ::unlink(partial.c_str());
    return {wire::Refused::because(wire::RefuseReason::Internal), "the folder cannot be written"};
  }
  // Noted only once the rename succeeded, so a failed write never enters the indexes.
  note(name, File{cost, now, requester});
  return {wire::Pushed{wire::PushOutcome::Stored, {}}, name};
}

}  // namespace corvetail::examples::inbox_node
