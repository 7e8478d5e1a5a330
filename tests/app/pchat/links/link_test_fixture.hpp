#pragma once
// A private-chat service whose identity is the Ed25519 key of 32 bytes 0xa1, the seed the
// link tokens' known answers were made with (tests/data/pchat/link_token_vectors.txt).
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/records/pchat_samples.hpp"

namespace corvetail::app::pchat::testing {

struct LinkOwnerFixture : ServiceFixture {
  LinkOwnerFixture() {
    env->identity = core::pchat_samples::keypair(0xa1);
    // The service keeps the identity secret it was built with.
    service = std::make_shared<PchatService>(env, nodes.transport(timers),
                                             PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  }
};

}  // namespace corvetail::app::pchat::testing
