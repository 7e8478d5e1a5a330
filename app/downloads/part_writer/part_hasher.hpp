#pragma once
// The hasher of one fresh download's part writer, on its own thread "part-hasher": it moves the
// writer's hash over the leading chunks as they reach the disk, one chunk at a time, read back
// through a handle of its own, so that the completion's check reads only the rest of the file
// and the worker's writes never wait behind a hash. It ends once the writer stops taking
// chunks (completion, purge, retirement), every chunk is hashed, or a read back fails (the hash
// is dropped then, and the completion reads the whole file).
#include <memory>

#include "app/downloads/part_writer/part_writer.hpp"

namespace corvetail::app::downloads {

/// The thread's body.
void run_part_hasher(std::shared_ptr<PartWriter> writer);

}  // namespace corvetail::app::downloads
