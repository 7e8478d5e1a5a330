#pragma once
// Where the tests and the benchmarks find files of the tree they were built from: the known
// answers in tests/data, the Node.js references, the built program. The absolute paths live in
// one unit (tree_paths.cpp) rather than in every unit's compile definitions, so that a clone in
// another folder recompiles that unit alone and takes every other one from the compiler cache.
#include <string>

namespace corvetail::support {

/// The root of the source tree, without a trailing slash.
const std::string& source_root();
/// The `corvetail` program of the same build.
const std::string& program_path();

/// tests/data: the known-answer vectors and the commands that made them.
inline std::string test_data_dir() { return source_root() + "/tests/data"; }
/// tests/nostr_relay: the test relay and the nostr-tools reference, with their npm packages.
inline std::string nostr_tools_dir() { return source_root() + "/tests/nostr_relay"; }
/// tests/inbox_crypto: the post-quantum inbox references, with their npm packages.
inline std::string inbox_crypto_tools_dir() { return source_root() + "/tests/inbox_crypto"; }

}  // namespace corvetail::support
