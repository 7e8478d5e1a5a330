// Side records of partial downloads as a damaged disk might hold them: nothing may crash, and a
// record that reads must read the same again from its own writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::app::downloads;
  auto meta = read_partial_meta(corvetail::ByteView(data, size));
  if (!meta) return 0;
  if (meta->bitmap_hex) (void)decode_chunk_bitmap(*meta->bitmap_hex, 1'000);
  auto again = read_partial_meta(write_partial_meta(*meta));
  if (!again || !(*again == *meta)) std::abort();
  return 0;
}
