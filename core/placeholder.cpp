#include "p2p/util/result.hpp"
