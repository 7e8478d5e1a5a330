#pragma once
// How one finished chunk request comes back to its lane.
#include <string>
#include <variant>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::downloads {

namespace chunk_outcome {
/// The source answered with data.
struct Data {
  Bytes bytes;
};
/// The request failed: the source's or the network side's text.
struct Failed {
  std::string text;
};
/// No network outcome within the request's limit (75 s).
struct NoOutcome {};
}  // namespace chunk_outcome
using ChunkOutcome = std::variant<chunk_outcome::Data, chunk_outcome::Failed, chunk_outcome::NoOutcome>;

}  // namespace corvetail::app::downloads
