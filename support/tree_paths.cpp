/*
 * Turns two path macros set by the build into strings, each constructed on first call and then
 * shared.
 */
#include "support/tree_paths.hpp"

namespace corvetail::support {

const std::string& source_root() {
  static const std::string root = CORVETAIL_SOURCE_ROOT;
  return root;
}

const std::string& program_path() {
  static const std::string program = CORVETAIL_PROGRAM;
  return program;
}

}  // namespace corvetail::support
