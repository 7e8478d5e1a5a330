#pragma once
// Forwards to the short ids for log lines (p2p/util/short_id.hpp) for the files that still
// name this header; new code includes that one directly.
#include "p2p/util/short_id.hpp"
