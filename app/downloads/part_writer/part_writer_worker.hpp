#pragma once
// The worker of one part writer, on its own thread "part-writer": it writes queued chunks at
// their offsets, saves the side record when it changed (the first change at once, later ones
// at most every 0.5 s while handles exist, at once after a handle is released), deletes both
// files of a purge, and leaves the registry when no handle is left. A fault inside the loop
// retires the writer (its queued chunks are lost; a later open starts a new one) instead of
// ending the process.
#include <memory>

#include "app/downloads/part_writer/part_writer.hpp"

namespace corvetail::app::downloads {

/// The thread's body; returns when the writer has left the registry.
void run_part_writer(std::shared_ptr<PartWriter> writer);

}  // namespace corvetail::app::downloads
