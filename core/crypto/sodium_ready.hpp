#pragma once
// Forwards to the one libsodium start-up (p2p/util/sodium.hpp) for the files that still name
// this header; new code includes that one directly.
#include "p2p/util/sodium.hpp"
