#include "p2p/core/program_fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvetail::p2p {

void program_fault(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace corvetail::p2p
