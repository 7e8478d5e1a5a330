#pragma once
// Own vault files stored before sealing existed (a plain copy under "_shared", no media key)
// turned into sealed media objects: sealed and stored, a video cut into HLS pieces, the vault
// row and its memberships moved to the new content id in one transaction, and only then the
// thumbnails renamed, the object registered for backup and the plain copy removed. Own live
// albums that held a moved file are marked for re-publication. A file not finished in one pass
// is met again by the next, since it still has no key. Blocking.
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/state/open_account.hpp"

namespace corvetail::app {

struct ResealOutcome {
  std::size_t sealed = 0;
  /// To announce afterwards, in order: each moved file's HLS pieces, then the file.
  std::vector<std::string> provide;
};

/// The store's text when the listing or a re-key fails (the files moved before stay moved).
tl::expected<ResealOutcome, std::string> reseal_vault_files(const AppState& state, const OpenAccount& account);

}  // namespace corvetail::app
