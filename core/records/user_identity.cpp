/*
 * Writes and reads a UserIdentity as protocol-buffer fields 1 to 5; the encoding lambda and the
 * decoding switch must keep the same number and type for each member, or stored profiles stop
 * reading back.
 */
#include "core/records/user_identity.hpp"

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

constexpr auto user_identity_fields = [](auto& out, const UserIdentity& u) {
  out.bytes(1, u.peer_id);
  out.string(2, u.display_name);
  out.string(3, u.avatar_cid);
  // Signed here, unlike the created_at of the chat records, so both directions use int64.
  out.int64(4, u.created_at);
  out.bytes(5, u.signature);
};

pb::Status user_identity_field(pb::Field& f, UserIdentity& u) {
  switch (f.number()) {
    case 1: return f.bytes("peer_id", u.peer_id);
    case 2: return f.string("display_name", u.display_name);
    case 3: return f.string("avatar_cid", u.avatar_cid);
    case 4: return f.int64("created_at", u.created_at);
    case 5: return f.bytes("signature", u.signature);
    default: return f.skip();
  }
}

}  // namespace

Bytes encode_user_identity(const UserIdentity& identity) { return pb::encode(identity, user_identity_fields); }

// Sets no size limit and hands the reader's own error on to the caller.
RecordResult<UserIdentity> decode_user_identity(ByteView input) {
  return pb::decode<UserIdentity>(input, "UserIdentity", user_identity_field);
}

}  // namespace corvetail::core
