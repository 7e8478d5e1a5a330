#pragma once
// SelectUpgrade<A, B>: two upgrades offered as one protocol list: A's infos tagged Left, then
// B's tagged Right. Nesting composes any number of members; the agreed info's tags lead back
// to the member that offered it, whose upgrade then runs.
//   SelectUpgrade<SelectUpgrade<Kad, Ping>, Identify>   // offers Kad's, Ping's, Identify's
#include "p2p/core/either_upgrade.hpp"

namespace corvetail::p2p {

template <class A, class B>
class SelectUpgrade {
 public:
  using Info = Either<typename A::Info, typename B::Info>;
  using Output = Either<typename A::Output, typename B::Output>;
  using Error = Either<typename A::Error, typename B::Error>;

  SelectUpgrade(A first, B second) : first_(std::move(first)), second_(std::move(second)) {}

  std::vector<Info> protocol_info() const {
    std::vector<Info> infos;
    for (auto& info : first_.protocol_info()) infos.push_back(Info::left(std::move(info)));
    for (auto& info : second_.protocol_info()) infos.push_back(Info::right(std::move(info)));
    return infos;
  }
  void append_protocol_names(std::vector<std::string>& names) const {
    p2p::append_protocol_names(first_, names);
    p2p::append_protocol_names(second_, names);
  }

  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info info) {
    if (info.is_left()) return Tags::tag_left(first_.upgrade_inbound(std::move(stream), std::move(info.left())));
    return Tags::tag_right(second_.upgrade_inbound(std::move(stream), std::move(info.right())));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info info) {
    if (info.is_left()) return Tags::tag_left(first_.upgrade_outbound(std::move(stream), std::move(info.left())));
    return Tags::tag_right(second_.upgrade_outbound(std::move(stream), std::move(info.right())));
  }

 private:
  using Tags = EitherUpgrade<A, B>;
  A first_;
  B second_;
};

}  // namespace corvetail::p2p
