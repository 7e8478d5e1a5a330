/*
 * Checks two mappings a store call depends on: from an operation to the role it travels under, and
 * from a failed request to the error text a caller sees. Both are tables run through one loop, so
 * a new operation or failure kind needs a new row here.
 */
#include "core/node/store_call.hpp"

#include <gtest/gtest.h>

#include "tests/core/node/store_wire_vectors.hpp"

namespace corvetail::core {
namespace {

using namespace store_wire;
using testing::kAddr;
using testing::owner;

TEST(StoreCall, EveryOperationTravelsUnderItsRole) {
  // In these rows an operation that carries an owner goes under Inbox or Account. One without is
  // Anonymous, except Push, which has the Archive role.
  const std::pair<StoreOp, StoreRole> cases[] = {
      {Hello{}, StoreRole::Anonymous},
      {InboxPost{kAddr, {1}}, StoreRole::Anonymous},
      {InboxList{kAddr, 0, 1, owner()}, StoreRole::Inbox},
      {InboxDelete{kAddr, std::string(32, 'a'), owner()}, StoreRole::Inbox},
      {DeliveryPut{kAddr, {1}, owner()}, StoreRole::Inbox},
      {Addressed{kAddr}, StoreRole::Anonymous},
      {ContactPut{kAddr, {1}, owner()}, StoreRole::Inbox},
      {Slot{kAddr}, StoreRole::Anonymous},
      {ContactDelete{kAddr, owner()}, StoreRole::Inbox},
      {IndexPut{kAddr, 1, {1}, owner()}, StoreRole::Account},
      {IndexGet{kAddr, owner()}, StoreRole::Account},
      {Push{{1}}, StoreRole::Archive},
      {UnknownOp{}, StoreRole::Anonymous},
  };
  for (const auto& [op, role] : cases) EXPECT_EQ(store_role_of(op), role) << op.index();
  EXPECT_EQ(store_role_name(StoreRole::Archive), "Archive");
}

TEST(StoreCall, OutboundFailuresBecomeCallErrorsWithTheirTexts) {
  using p2p::request_response::OutboundFailure;
  using Kind = OutboundFailure::Kind;
  // The texts are compared in full. A closed connection and an I/O error share one sentence and
  // differ in the reason in brackets, which for the I/O error is its own message.
  const std::pair<OutboundFailure, const char*> cases[] = {
      {{Kind::DialFailure, std::nullopt}, "sin camino al nodo (el marcado falló)"},
      {{Kind::Timeout, std::nullopt}, "el nodo no contestó a tiempo"},
      {{Kind::ConnectionClosed, std::nullopt}, "fallo del protocolo de almacén (la conexión se cerró)"},
      {{Kind::UnsupportedProtocols, std::nullopt}, "el nodo no habla el protocolo de almacén"},
      {OutboundFailure::io(p2p::IoError(p2p::IoErrorKind::InvalidData, "trama demasiado grande")),
       "fallo del protocolo de almacén (trama demasiado grande)"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(outbound_failure_to_error(failure).text(), text) << text;
}

}  // namespace
}  // namespace corvetail::core
