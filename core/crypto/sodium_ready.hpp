#pragma once
// libsodium picks its fastest cipher implementations and opens its random source in
// sodium_init; every entry point of this folder that uses libsodium calls this first.
namespace corvetail::core {

void ensure_sodium();

}  // namespace corvetail::core
