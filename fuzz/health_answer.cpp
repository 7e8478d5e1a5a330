// A node's answer to the health probe: the first two bytes are the status, the rest the body.
// Nothing may crash, and no answer outside 200 to 299 offers an inbox, whatever its body says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/pchat/transport/health_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app::pchat;
  if (size < 2) return 0;
  NodeResponse response;
  response.status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  response.body.assign(data + 2, data + size);
  const bool offers = health_answer_offers_inbox(response);
  if (offers && (response.status < 200 || response.status > 299)) std::abort();
  return 0;
}
