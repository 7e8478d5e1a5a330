// Attestations as a peer pushes them or answers a query with them, checked as the node checks
// them before it counts the attester: nothing may crash, and one that verifies must stop
// verifying once a byte of its signature or of its content id changes. Each record is checked
// at its own time, so that the checks of the key and the signature are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/node/lethe_attestation.hpp"
#include "core/node/lethe_query_codec.hpp"
#include "fuzz/node_codec_fuzzing.hpp"

namespace {

using namespace corvetail;

constexpr std::uint64_t kMaxAge = 300'000'000'000;

void check(const core::Attestation& record) {
  if (!core::verify_attestation(record, record.timestamp_ns, kMaxAge)) return;
  for (auto changed : {&core::Attestation::signature, &core::Attestation::content_id}) {
    auto altered = record;
    auto& bytes = altered.*changed;
    if (bytes.empty()) continue;
    bytes[bytes.size() / 2] ^= 0x01;
    if (core::verify_attestation(altered, altered.timestamp_ns, kMaxAge)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  const core::LetheQueryCodec codec;
  const ByteView input(data, size);
  fuzzing::InputStream as_request(input);
  auto reading_request = codec.read_request(as_request);
  if (auto request = fuzzing::run(*reading_request)) {
    if (auto* push = std::get_if<core::lethe_request::AttestationPush>(&*request)) check(push->attestation);
  }
  fuzzing::InputStream as_response(input);
  auto reading_response = codec.read_response(as_response);
  if (auto response = fuzzing::run(*reading_response)) {
    if (auto* answer = std::get_if<core::lethe_response::AttestationResponse>(&*response)) {
      for (const auto& record : answer->attestations) check(record);
    }
  }
  return 0;
}
