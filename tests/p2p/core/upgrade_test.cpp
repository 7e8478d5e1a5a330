/*
 * Runs protocol upgrades over an in-memory pipe with the peer's side written by hand. A test keeps
 * the right end, writes the peer's frames ahead, and gives the left end to an apply object
 * together with an upgrade. Polling that object first negotiates one of the names from
 * protocol_info(), then runs the upgrade's inbound or outbound method with the chosen info. The
 * later tests combine upgrades, where the info also records which member offered the name. Once a
 * poll has returned a result, the object must not be polled again.
 */
#include "p2p/core/upgrade.hpp"

#include <gtest/gtest.h>

#include "p2p/core/memory_pipe.hpp"
#include "p2p/core/ready_upgrade.hpp"
#include "p2p/core/select_upgrade.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/multistream_select/wire.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// The message shows only in the debug form, as "Apply(no)"; the plain text of a failed upgrade is
// the fixed "Handshake failed".
struct TestError {
  std::string message;
};

// Offers its names; its upgrade yields "<direction> <name>", or fails when told to.
struct RecordingUpgrade {
  using Info = std::string;
  using Output = std::string;
  using Error = TestError;

  std::vector<std::string> names;
  // Takes effect only after a name has been agreed, so it gives an Apply error and never a Select
  // one.
  bool fail = false;

  std::vector<Info> protocol_info() const { return names; }
  // The negotiated stream is dropped here. The returned text is the whole evidence of which
  // direction ran and with which name.
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated>, Info info) {
    return finish("inbound " + info);
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated>, Info info) {
    return finish("outbound " + info);
  }
  BoxFuture<tl::expected<Output, Error>> finish(std::string done) const {
    if (fail) return ready_future(tl::expected<Output, Error>(tl::unexpected(TestError{"no"})));
    return ready_future(tl::expected<Output, Error>(std::move(done)));
  }
};

// For literals known to parse: the result is dereferenced without a check.
Multiaddr address(std::string_view text) { return *Multiaddr::parse(text); }

// The role is separate from the fact of dialing: a dialed connection with the listener role is
// upgraded as inbound.
ConnectedPoint dialed(Endpoint role) {
  return ConnectedPoint::Dialer{address("/ip4/127.0.0.1/tcp/1"), role, PortUse::Reuse};
}
ConnectedPoint accepted() {
  return ConnectedPoint::Listener{address("/ip4/127.0.0.1/tcp/1"), address("/ip4/127.0.0.1/tcp/2")};
}

// Polls once. Errors give both forms, "<debug> / <text>", so one comparison covers the two. The
// branch must be `if constexpr`, since returning an output that is no string would not compile.
template <class U>
std::string outcome(UpgradeApply<U>& apply, Context& cx) {
  auto polled = apply.poll(cx);
  if (polled.is_pending()) return "pending";
  if (!polled->has_value()) return polled->error().debug() + " / " + polled->error().to_string();
  if constexpr (std::is_same_v<typename U::Output, std::string>) {
    return polled->value();
  } else {
    return "done";
  }
}

// The dialer case gets no bytes from the peer and still completes, as the lazy version doesn't
// wait for an answer to its single name. The two listener cases can't start without the peer's
// header and proposal.
TEST(UpgradeApply, DirectionFollowsTheConnectedPoint) {
  struct Case {
    const char* title;
    ConnectedPoint point;
    std::string peer_sends;
    std::string expected;
  };
  const Case cases[] = {
      {"dialed as dialer", dialed(Endpoint::Dialer), "", "outbound /yamux/1.0.0"},
      {"dialed as listener", dialed(Endpoint::Listener), kHeaderFrame + line("/yamux/1.0.0"), "inbound /yamux/1.0.0"},
      {"accepted", accepted(), kHeaderFrame + line("/yamux/1.0.0"), "inbound /yamux/1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto pipe = memory_pipe();
    // Must come before the poll: the outcome is read from one poll, and a listener that finds no
    // bytes would be pending.
    write_now(*pipe.right, c.peer_sends);
    auto apply = upgrade_apply(std::move(pipe.left), RecordingUpgrade{{"/yamux/1.0.0"}}, c.point, Version::V1Lazy);
    CountingWaker waker;
    Context cx = waker.context();
    // One poll runs negotiation and upgrade when both are ready.
    EXPECT_EQ(outcome(apply, cx), c.expected);
  }
}

// The last two cases send the same unknown name. While the pipe is open the listener refuses it
// and waits for another proposal, so the result is pending; once the peer has closed, no proposal
// can follow and the selection fails. Neither logs an upgrade line, because no upgrade was
// started.
TEST(UpgradeApply, OutcomesAndTheirLogLines) {
  struct Case {
    const char* title;
    ConnectedPoint point;
    bool upgrade_fails;
    std::string peer_sends;
    bool peer_closes;
    std::string expected;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"outbound success", dialed(Endpoint::Dialer), false, "", false, "outbound /yamux/1.0.0",
       {"trace Upgraded outbound stream upgrade=/yamux/1.0.0"}},
      {"inbound success", accepted(), false, kHeaderFrame + line("/yamux/1.0.0"), false, "inbound /yamux/1.0.0",
       {"trace Upgraded inbound stream upgrade=/yamux/1.0.0"}},
      {"upgrade fails", dialed(Endpoint::Dialer), true, "", false, "Apply(no) / Handshake failed",
       {"debug Failed to upgrade outbound stream upgrade=/yamux/1.0.0"}},
      {"every name refused", accepted(), false, kHeaderFrame + line("/other"), false, "pending", {}},
      {"peer closes after refusal", accepted(), false, kHeaderFrame + line("/other"), true,
       "Select(Failed) / Multistream select failed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Made anew for each case and before any work starts, so lines of one case can't show up in
    // the next.
    LogCapture logs;
    auto pipe = memory_pipe();
    write_now(*pipe.right, c.peer_sends);
    if (c.peer_closes) close_now(*pipe.right);
    auto apply = upgrade_apply(std::move(pipe.left), RecordingUpgrade{{"/yamux/1.0.0"}, c.upgrade_fails}, c.point,
                               Version::V1Lazy);
    CountingWaker waker;
    Context cx = waker.context();
    EXPECT_EQ(outcome(apply, cx), c.expected);
    // Without its first letter the word matches both "Upgraded" and "upgrade", while unrelated log
    // lines are left out.
    auto upgraded = logs.lines_with("pgrade");
    EXPECT_EQ(upgraded, c.lines);
  }
}

TEST(UpgradeApplyDeathTest, PollingAfterCompletionIsAProgramFault) {
  auto pipe = memory_pipe();
  auto apply = apply_outbound(std::move(pipe.left), RecordingUpgrade{{"/a"}}, Version::V1Lazy);
  CountingWaker waker;
  Context cx = waker.context();
  // The first poll has to finish, or the second would be an ordinary poll and not the fault under
  // test.
  ASSERT_TRUE(apply.poll(cx).is_ready());
  EXPECT_DEATH((void)apply.poll(cx), "OutboundUpgradeApplyState::poll called after completion");
}

// ---- ready, denied, either and composed upgrades ----

using MaybePing = EitherUpgrade<ReadyUpgrade, DeniedUpgrade>;

// An empty offer makes every proposal unknown, so the listener answers "na" and goes on waiting.
// The denied upgrade itself is never called.
TEST(EitherUpgrade, DeniedSideOffersNothingAndIsRefusedByNegotiation) {
  auto denied = MaybePing::right(DeniedUpgrade{});
  EXPECT_TRUE(denied.protocol_info().empty());
  auto pipe = memory_pipe();
  write_now(*pipe.right, kHeaderFrame + line("/crvt3/ping/1.0.0"));
  auto apply = apply_inbound(std::move(pipe.left), denied);
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(apply.poll(cx).is_pending());
  EXPECT_EQ(read_available(*pipe.right), kHeaderFrame + kNaFrame);
}

TEST(EitherUpgrade, ReadySideYieldsTheNegotiatedStreamUnchanged) {
  auto ping = MaybePing::left(ReadyUpgrade{"/crvt3/ping/1.0.0"});
  auto infos = ping.protocol_info();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(protocol_name_str(infos[0]), "/crvt3/ping/1.0.0");
  // The info keeps the side that offered it; upgrade_inbound relies on this to pick the member to
  // run.
  EXPECT_EQ(infos[0].debug(), "Left(/crvt3/ping/1.0.0)");

  auto pipe = memory_pipe();
  // The payload follows the last negotiation frame in the same write. Negotiation must stop right
  // at the end of its frame, or the read below would miss the first bytes.
  write_now(*pipe.right, kHeaderFrame + line("/crvt3/ping/1.0.0") + "payload");
  auto apply = apply_inbound(std::move(pipe.left), ping);
  CountingWaker waker;
  Context cx = waker.context();
  auto polled = apply.poll(cx);
  ASSERT_TRUE(polled.is_ready() && polled->has_value());
  ASSERT_TRUE(polled->value().is_left());
  EXPECT_EQ(read_available(*polled->value().left()), "payload");
}

TEST(SelectUpgrade, OffersMembersInOrderAndRunsTheOneThatOffered) {
  using Two = SelectUpgrade<RecordingUpgrade, DeniedUpgrade>;
  using Three = SelectUpgrade<Two, RecordingUpgrade>;
  // The nesting is Left(Left) for the first upgrade, Left(Right) for the denied one and Right for
  // the last. The names add up as 2 + 0 + 1 = 3, so infos[2] is already the Right side.
  Three composed(Two(RecordingUpgrade{{"/crvt3/kad/1.0.0", "/crvt3/ping/1.0.0"}}, DeniedUpgrade{}),
                 RecordingUpgrade{{"/ipfs/id/1.0.0"}});
  auto infos = composed.protocol_info();
  std::vector<std::string> names;
  for (auto& info : infos) names.emplace_back(protocol_name_str(info));
  EXPECT_EQ(names, (std::vector<std::string>{"/crvt3/kad/1.0.0", "/crvt3/ping/1.0.0", "/ipfs/id/1.0.0"}));
  EXPECT_TRUE(infos[0].is_left() && infos[0].left().is_left());
  EXPECT_TRUE(infos[2].is_right());

  auto pipe = memory_pipe();
  // The peer asks for the last name straight away. Its info is a Right, so the second recording
  // upgrade runs and its output comes back as a Right too.
  write_now(*pipe.right, kHeaderFrame + line("/ipfs/id/1.0.0"));
  auto apply = apply_inbound(std::move(pipe.left), composed);
  CountingWaker waker;
  Context cx = waker.context();
  auto polled = apply.poll(cx);
  ASSERT_TRUE(polled.is_ready() && polled->has_value());
  ASSERT_TRUE(polled->value().is_right());
  EXPECT_EQ(polled->value().right(), "inbound /ipfs/id/1.0.0");
}

// Negotiation can't produce this mix, since the right side offers no names; the info is built by
// hand. The mismatch has to stop the program with this message, not go on with the null stream.
TEST(EitherUpgradeDeathTest, InfoFromTheOtherSideIsAProgramFault) {
  auto ping = MaybePing::left(ReadyUpgrade{"/crvt3/ping/1.0.0"});
  EXPECT_DEATH((void)ping.upgrade_inbound(nullptr, MaybePing::Info::right(Infallible{})),
               "Invalid invocation of EitherUpgrade::upgrade_inbound");
}

}  // namespace
}  // namespace corvetail::p2p
