#pragma once
// libsodium is started here, once per process, with one failure policy.
//
// sodium_init picks the fastest cipher implementations and opens the system random source. It
// fails only when that source cannot be opened; then no key, nonce or id could be drawn
// safely, so the process stops (after one line on stderr) instead of each caller inventing its
// own error. Every entry point that uses libsodium calls ensure_sodium() first; after the
// first call it costs one check of a static.
namespace corvetail {

void ensure_sodium();

}  // namespace corvetail
