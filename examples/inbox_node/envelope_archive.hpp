#pragma once
// The inbox node's archive switch: the group envelopes pushed to it, kept as files of a folder
// named by the SHA-256 of their bytes (hexadecimal), so that what was pushed can be compared
// byte for byte from outside. Bytes it already keeps are had already; bytes that are not a
// group envelope are refused for ever.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/node/store_wire.hpp"

namespace corvetail::examples::inbox_node {

struct KeptEnvelope {
  /// `Pushed`, or `Refused` (transient) when the folder cannot be written.
  core::store_wire::StoreReply reply;
  /// The file's name, or why nothing was kept.
  std::string detail;
};

class EnvelopeArchive {
 public:
  /// The folder is made (mode 0700) when missing; an error text when it cannot be.
  static Result<EnvelopeArchive> open(std::filesystem::path folder, std::uint64_t budget);

  KeptEnvelope keep(ByteView envelope);

 private:
  EnvelopeArchive(std::filesystem::path folder, std::uint64_t budget, std::uint64_t used)
      : folder_(std::move(folder)), budget_(budget), used_(used) {}

  std::filesystem::path folder_;
  std::uint64_t budget_;
  std::uint64_t used_;
};

}  // namespace corvetail::examples::inbox_node
