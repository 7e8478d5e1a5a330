#include "app/runtime/chunk_buffer_heap.hpp"

#include <malloc.h>

namespace corvetail::app {

namespace {
// Above a chunk (2 MiB and the allocator's header); larger buffers still get a mapping of their
// own and give it back when freed.
constexpr int kHeapBufferMax = 4 * 1024 * 1024;
// Room for the chunks a transfer holds at once on each side (in flight, queued for the disk).
constexpr int kFreedHeapKept = 64 * 1024 * 1024;
}  // namespace

void keep_chunk_buffers_in_heap() {
  // Setting either value turns off glibc's own moving thresholds, so both are set. A refusal
  // leaves the defaults, which are only slower.
  (void)mallopt(M_MMAP_THRESHOLD, kHeapBufferMax);
  (void)mallopt(M_TRIM_THRESHOLD, kFreedHeapKept);
}

}  // namespace corvetail::app
