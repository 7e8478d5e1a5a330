#pragma once
// Signing texts, signing and checking of likes, reports, group deletions,
// archive registrations, members' leaves and media withdrawals. Each text is a kind prefix and
// the signed values joined by ":", the peer in base58 and the time in decimal. A leave takes the
// group deletion's record form, as an archive registration does, signed over a text of its own
// (core/messaging/member_leave.hpp).
#include <string>
#include <string_view>

#include "core/records/moderation.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::core {

std::string like_signing_text(const ContentLike& like, std::string_view voter);
std::string report_signing_text(const ContentReport& report, std::string_view reporter);
std::string delete_group_signing_text(const DeleteGroupSignal& signal, std::string_view creator);
std::string archive_signing_text(const DeleteGroupSignal& signal, std::string_view signer);
std::string member_leave_signing_text(const DeleteGroupSignal& leave, std::string_view leaver);
std::string delete_media_signing_text(const DeleteMediaSignal& signal, std::string_view sender);

/// Set the record's peer-id field to the signer's own peer id and sign; the
/// other fields, timestamp included, are the caller's.
void sign_like(ContentLike& like, const p2p::Keypair& signer);
void sign_report(ContentReport& report, const p2p::Keypair& signer);
void sign_delete_group(DeleteGroupSignal& signal, const p2p::Keypair& signer);
void sign_archive_registration(DeleteGroupSignal& signal, const p2p::Keypair& signer);
void sign_member_leave(DeleteGroupSignal& leave, const p2p::Keypair& signer);
void sign_delete_media(DeleteMediaSignal& signal, const p2p::Keypair& signer);

/// True only when the record's peer-id field is the 38-byte identity form of an
/// Ed25519 key's peer id and that key verifies the signature over the text.
bool verify_like(const ContentLike& like);
bool verify_report(const ContentReport& report);
bool verify_delete_group(const DeleteGroupSignal& signal);
bool verify_archive_registration(const DeleteGroupSignal& signal);
bool verify_member_leave(const DeleteGroupSignal& leave);
bool verify_delete_media(const DeleteMediaSignal& signal);

}  // namespace corvetail::core
