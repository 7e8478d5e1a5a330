#include "app/startup.hpp"

#include <ostream>

#include "app/data_dir.hpp"
#include "app/startup_identity.hpp"

namespace corvetail::app {

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection) {
  auto data_root = prepare_data_root(args);
  if (!data_root) {
    err << data_root.error().message << '\n';
    return 1;
  }
  // One account per data root for now: the root is the account folder.
  auto identity = load_startup_identity(*data_root, protection);
  if (!identity) {
    err << identity.error().to_string() << '\n';
    return 1;
  }
  out << identity->peer_id.to_base58() << '\n';
  return 0;
}

}  // namespace corvetail::app
