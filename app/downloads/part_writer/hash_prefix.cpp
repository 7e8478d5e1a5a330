/*
 * Extends the running SHA-256 by one chunk, read back in blocks so that memory use does not grow
 * with the chunk's length.
 */
#include "app/downloads/part_writer/hash_prefix.hpp"

#include <algorithm>

namespace corvetail::app::downloads {
namespace {

constexpr std::size_t kReadBlock = 1'048'576;

}  // namespace

Result<void> hash_next_chunk(HashPrefix& prefix, std::uint64_t length) {
  if (prefix.block.size() != kReadBlock) prefix.block.resize(kReadBlock);
  for (std::uint64_t done = 0; done < length;) {
    // A chunk of 2,500,000 bytes is read as 1,048,576, 1,048,576 and 402,848.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, length - done));
    const auto into = std::span<std::uint8_t>(prefix.block.data(), size);
    if (auto read = prefix.file.read_at(prefix.bytes + done, into); !read) return read;
    prefix.digest.update(ByteView(into.data(), into.size()));
    done += size;
  }
  // The counts move only once the whole chunk is in. After an error they stay put while the digest
  // may already hold part of the chunk, so a retry would hash those bytes twice.
  prefix.bytes += length;
  ++prefix.chunks;
  return {};
}

}  // namespace corvetail::app::downloads
