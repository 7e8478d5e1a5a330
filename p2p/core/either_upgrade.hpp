/*
 * Forwards an upgrade to whichever alternative a variant holds and tags what comes back with its
 * side. The infos from protocol_info carry that side, and the one agreed on returns through
 * upgrade_inbound or upgrade_outbound. Both end in run, which checks the info's side against the
 * held alternative before it unwraps the info. The resulting future is wrapped by tag_left or
 * tag_right, so output and error carry the same side as the info.
 */
#pragma once
// EitherUpgrade<A, B>: one of two upgrades; its infos, output and error are those of the one it
// holds, tagged Left or Right. A handler that may or may not speak a protocol offers
// EitherUpgrade<TheUpgrade, DeniedUpgrade>.
#include <variant>

#include "p2p/core/upgrade.hpp"

namespace corvetail::p2p {

template <class A, class B>
class EitherUpgrade {
 public:
  using Info = Either<typename A::Info, typename B::Info>;
  using Output = Either<typename A::Output, typename B::Output>;
  using Error = Either<typename A::Error, typename B::Error>;

  // The alternative is chosen by index, not by type, so the two sides stay distinct even when A
  // and B are the same type.
  static EitherUpgrade left(A upgrade) { return EitherUpgrade(std::in_place_index<0>, std::move(upgrade)); }
  static EitherUpgrade right(B upgrade) { return EitherUpgrade(std::in_place_index<1>, std::move(upgrade)); }

  std::vector<Info> protocol_info() const {
    std::vector<Info> infos;
    if (auto* a = std::get_if<0>(&upgrade_)) {
      for (auto& info : a->protocol_info()) infos.push_back(Info::left(std::move(info)));
    } else {
      for (auto& info : std::get<1>(upgrade_).protocol_info()) infos.push_back(Info::right(std::move(info)));
    }
    return infos;
  }
  void append_protocol_names(std::vector<std::string>& names) const {
    // The p2p:: qualifier is needed: inside the class the plain name finds this member and hides
    // the free function. The lambda is compiled for both A and B, whichever is held.
    std::visit([&](const auto& held) { p2p::append_protocol_names(held, names); }, upgrade_);
  }

  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info info) {
    return run(std::move(stream), std::move(info), true);
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info info) {
    return run(std::move(stream), std::move(info), false);
  }

 private:
  template <std::size_t I, class T>
  EitherUpgrade(std::in_place_index_t<I> index, T&& upgrade) : upgrade_(index, std::forward<T>(upgrade)) {}

  // The info must be of the held side. A Right info while A is held matches neither branch and
  // ends in program_fault, with the stream and info not yet moved. No return follows that call, so
  // this relies on it not coming back.
  BoxFuture<tl::expected<Output, Error>> run(std::unique_ptr<Negotiated> stream, Info info, bool inbound) {
    if (upgrade_.index() == 0 && info.is_left()) {
      auto& a = std::get<0>(upgrade_);
      auto future = inbound ? a.upgrade_inbound(std::move(stream), std::move(info.left()))
                            : a.upgrade_outbound(std::move(stream), std::move(info.left()));
      return tag_left(std::move(future));
    }
    if (upgrade_.index() == 1 && info.is_right()) {
      auto& b = std::get<1>(upgrade_);
      auto future = inbound ? b.upgrade_inbound(std::move(stream), std::move(info.right()))
                            : b.upgrade_outbound(std::move(stream), std::move(info.right()));
      return tag_right(std::move(future));
    }
    program_fault(inbound ? "Invalid invocation of EitherUpgrade::upgrade_inbound"
                          : "Invalid invocation of EitherUpgrade::upgrade_outbound");
  }

 public:
  // Tags the result of a member's upgrade; shared with SelectUpgrade.
  static BoxFuture<tl::expected<Output, Error>> tag_left(
      BoxFuture<tl::expected<typename A::Output, typename A::Error>> future) {
    return map_future(std::move(future), [](tl::expected<typename A::Output, typename A::Error> result) {
      // The error is tagged like the output: a failure of A becomes Left(error) inside the
      // unexpected value, never a Left output.
      if (!result) return tl::expected<Output, Error>(tl::unexpected(Error::left(std::move(result.error()))));
      return tl::expected<Output, Error>(Output::left(std::move(*result)));
    });
  }
  static BoxFuture<tl::expected<Output, Error>> tag_right(
      BoxFuture<tl::expected<typename B::Output, typename B::Error>> future) {
    return map_future(std::move(future), [](tl::expected<typename B::Output, typename B::Error> result) {
      if (!result) return tl::expected<Output, Error>(tl::unexpected(Error::right(std::move(result.error()))));
      return tl::expected<Output, Error>(Output::right(std::move(*result)));
    });
  }

 private:
  std::variant<A, B> upgrade_;
};

}  // namespace corvetail::p2p
