#pragma once
// Which size a META exchange settles on when its positive answers disagree. A peer that holds
// the object knows its size exactly, so answers of different sizes mean someone is wrong; only
// the whole file's hash can tell who, once it is on disk. The message that carries the object
// gives its size when it has one, and answers of another size are refused before they get here.
// Otherwise the size that fewer downloads failed at goes first (so that a download never stays
// stuck on one answer), then the one more peers gave, then the one on disk already (a resume
// keeps its chunks on a tie), then the smaller: a wrong size that is too small costs less to
// fetch and fails its hash sooner, and every chunk of it is one an honest holder of the larger
// object can serve.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/downloads/candidates/meta_request.hpp"

namespace corvetail::app::downloads {

/// The size among `positives` (at least one) to settle on, with `failures`
/// per size (`ObjectDoubts::size_failures`) and the size of the ".part" being resumed, if any.
std::uint64_t choose_answered_size(const std::vector<std::pair<p2p::PeerId, MetaAnswer>>& positives,
                                   const std::map<std::uint64_t, std::uint32_t>& failures,
                                   std::optional<std::uint64_t> on_disk);

}  // namespace corvetail::app::downloads
