// Bodies of account-state roots and pages as nodes send them: whatever reads must read the
// same again from the wrapper written back around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/records/versioned_blob.hpp"
#include "p2p/util/base64url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  const auto read = app::read_versioned_blob(ByteView(data, size));
  if (!read) return 0;
  const std::string again =
      R"({"version":)" + std::to_string(read->version) + R"(,"blob":")" + base64url_encode(read->blob) + R"("})";
  const auto reread = app::read_versioned_blob(as_bytes(again));
  if (!reread || !(*reread == *read)) std::abort();
  return 0;
}
