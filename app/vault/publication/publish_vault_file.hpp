#pragma once
// Bytes the user brings into the vault made into a file the network can fetch: sealed and
// stored, its local thumbnails and thumbnail piece made, its vault row written, a video cut
// into sealed HLS pieces, registered for backup and upload tracking. Blocking; the caller
// announces the returned content ids afterwards (`announce_providers`), in their order.
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/vault_records.hpp"
#include "app/state/open_account.hpp"

namespace corvetail::app {

struct PublishedVaultFile {
  SharedFileInfo info;
  /// The HLS init piece and segments, the file, then its thumbnail piece when the row took it.
  std::vector<std::string> provide;
};

/// Fails with "Archivo vacío", the sealing's text, or the store's text when the vault row
/// cannot be written (the sealed object, key, path and thumbnails then stay).
tl::expected<PublishedVaultFile, std::string> publish_vault_file(const AppState& state, const OpenAccount& account,
                                                                 ByteView plain, const std::string& filename,
                                                                 const std::string& mime_type);

}  // namespace corvetail::app
