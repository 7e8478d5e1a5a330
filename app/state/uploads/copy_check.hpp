#pragma once
// What the test of a copy a storage node claims comes to: a range of the piece drawn at random,
// asked of the node as any peer asks for media and compared with the bytes held here. A node's
// word that it holds a piece is only a word; a copy counts once shown. The replication census,
// the holder checks of the commands and the uploads' node checks all take this one verdict, and
// hold a node that claimed what it could not show out of their questions for the same while.
#include "p2p/core/timer.hpp"

namespace corvetail::app {

enum class CopyCheck {
  /// The node gave back the very bytes held here.
  Shown,
  /// It answered with other bytes, or that it does not have them.
  Refuted,
  /// No answer in time, no way to the node, or it turned the request away as one too many.
  Unanswered,
  /// The bytes held here could not be read: nothing was asked.
  Untested,
};

/// How long a node that could not show a copy it claimed is left out.
inline constexpr p2p::Duration kRefutedHold = std::chrono::seconds(600);

}  // namespace corvetail::app
