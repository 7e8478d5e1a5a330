#include "examples/inbox_node/envelope_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/media/object_names.hpp"
#include "core/records/gossip_envelope.hpp"

namespace corvetail::examples::inbox_node {
namespace {

namespace wire = core::store_wire;
namespace fs = std::filesystem;

/// What a file costs the budget beside its bytes: the block its tail and its name take.
constexpr std::uint64_t kFileCost = 4'096;

bool write_whole_file(const fs::path& path, ByteView bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && whole;
}

}  // namespace

Result<EnvelopeArchive> EnvelopeArchive::open(fs::path folder, std::uint64_t budget) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(Error{"cannot make " + folder.string() + ": " + error.message()});
  fs::permissions(folder, fs::perms::owner_all, error);
  std::uint64_t used = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const auto size = it->is_regular_file(unreadable) ? it->file_size(unreadable) : 0;
    if (!unreadable) used += size + kFileCost;
  }
  if (error) return tl::unexpected(Error{"cannot read " + folder.string() + ": " + error.message()});
  return EnvelopeArchive(std::move(folder), budget, used);
}

KeptEnvelope EnvelopeArchive::keep(ByteView envelope) {
  if (!core::decode_gossip_envelope(envelope)) {
    return {wire::Pushed{wire::PushOutcome::Rejected, "no es un sobre de grupo"}, "not a group envelope"};
  }
  const std::string name = core::sha256_hex(envelope);
  const auto path = folder_ / name;
  std::error_code error;
  if (fs::exists(path, error)) return {wire::Pushed{wire::PushOutcome::AlreadyHad, {}}, name};
  const std::uint64_t cost = envelope.size() + kFileCost;
  if (used_ + cost > budget_) return {wire::Pushed{wire::PushOutcome::NotArchived, "el archivo está lleno"}, "full"};
  // Written under another name first: a file of that name is always whole.
  const auto partial = folder_ / (name + ".part");
  if (!write_whole_file(partial, envelope) || ::rename(partial.c_str(), path.c_str()) != 0) {
    spdlog::warn("[INBOX] the envelope {} could not be kept in {}", name, folder_.string());
    ::unlink(partial.c_str());
    return {wire::Refused::because(wire::RefuseReason::Internal), "the folder cannot be written"};
  }
  used_ += cost;
  return {wire::Pushed{wire::PushOutcome::Stored, {}}, name};
}

}  // namespace corvetail::examples::inbox_node
