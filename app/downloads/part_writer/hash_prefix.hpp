#pragma once
// The SHA-256 of a download's ".part" over its leading chunks, which the part writer's hasher
// keeps while the download runs, so that the completion's check reads only the file past it.
//
// What it covers: the bytes read back from the writer's own open file (through a handle of its
// own, so that reading never waits for a write) once each chunk is on disk, never the bytes
// handed in, so a chunk that did not land where it belongs is hashed as it stands in the file.
// A chunk on disk is never written again, and a change made to the file by anyone else after a
// chunk was read back is not seen by it: the writer is the file's only writer while it runs.
//
// It lives with the writer only: a writer opened on a download that already holds chunks (a
// resume) keeps none, and the completion then hashes the whole file.
#include <cstdint>

#include "app/downloads/part_writer/part_file.hpp"
#include "core/crypto/sha256.hpp"

namespace corvetail::app::downloads {

struct HashPrefix {
  core::Sha256 digest;
  std::uint64_t chunks = 0;  // leading chunks hashed
  std::uint64_t bytes = 0;   // their length: the file from this offset on is not hashed yet
  Bytes block;               // read buffer, kept from one chunk to the next
  PartFile file;             // the writer's file, through a handle of the hash's own
};

/// Reads the `length` bytes of its file that follow the prefix into its digest and counts one
/// more chunk. On an error (a failed read, or the file ends first) the prefix is unusable.
Result<void> hash_next_chunk(HashPrefix& prefix, std::uint64_t length);

}  // namespace corvetail::app::downloads
