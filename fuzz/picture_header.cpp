// Picture headers as any file or peer's media may hold them: nothing may crash, and the size a
// header declares is the size read again from the same bytes with anything after them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/thumbnails/picture_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  const auto declared = app::declared_picture_size(ByteView(data, size));
  if (!declared) return 0;
  (void)app::exceeds_pixel_limit(*declared);
  Bytes longer(data, data + size);
  longer.resize(size + 64, 0xFF);
  if (app::declared_picture_size(longer) != declared) std::abort();
  return 0;
}
