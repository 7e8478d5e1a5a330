#pragma once
// The program's own files, which the Baúl never takes: it hands what it keeps to other people's
// nodes. A file is the program's by where it lies (the data folder, reached however the path is
// spelt: through a link, with "..", the folder itself given with a trailing separator) or, for
// bytes that come without a path (a browser uploads the bytes alone, a hard link has a path of
// its own), by being a copy of one:
//   - an exact copy of a file kept at the top of an account folder (the identity's key and
//     phrase, the device key, their backups, the page's secret, the profile, the node lists) or
//     of the data folder (the hand-over to the next start, the items of the first start), or of
//     the store in its "db" folder; each is compared only when its length is the copy's, so an
//     upload costs a listing of those folders and, at most, the reading of the files of its
//     length; a copy shorter than 32 bytes is none (a secret's file is sealed and longer, a
//     marker file beside them holds what a person's own note may hold);
//   - a start of a log there (a ".log" file), at least one whole line of it: the log only grows
//     between its rotations, so a copy taken a moment before the upload is a start of what is on
//     disk now, and a whole line of it cannot be a person's own file by chance.
// The account folders are the data folder and those of its "accounts" folder. Blocking (disk).
#include <filesystem>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// Whether `path` lies in `folder` or is `folder`, both taken as the file system leads them: their
/// links followed, their "." and ".." resolved, a trailing separator ignored. A path that does not
/// exist is resolved as far as it does.
bool leads_into(const std::filesystem::path& path, const std::filesystem::path& folder);

/// Whether `bytes` are a copy of one of the data folder's own files or a start of one of its logs,
/// as said above. A file that cannot be read counts as no match.
bool copies_program_file(ByteView bytes, const std::filesystem::path& data_root);

}  // namespace corvetail::app
