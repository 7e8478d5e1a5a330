#pragma once
// The allocator's settings for moving media. A transfer allocates and frees a 2 MiB buffer per
// chunk on both sides (the holder's read, the fetcher's received chunk) hundreds of times a
// second. Left to itself, glibc hands a freed chunk buffer back to the kernel (its top-of-heap
// trim and, for the first ones, a mapping of their own), so every new buffer page-faults on each
// of its 512 pages; kept in the heap, a buffer reuses the last one's pages.
namespace corvetail::app {

/// Buffers up to 4 MiB come from the heap, and up to 64 MiB freed at its top stay there. Call
/// once, before the threads that move media start.
void keep_chunk_buffers_in_heap();

}  // namespace corvetail::app
