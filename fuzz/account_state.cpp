// The account state's decoders on any bytes: every value record, a page decoded, admitted into
// a map and digested, and the sealed-page opener under one fixed identity's key. Nothing may
// crash, and a decoded record that passes its rules must encode again. The seed "page" is a
// PageV1 made by protoc --encode, "sealed-page" the same page sealed as page 0 under the key
// below by node:crypto, so mutations reach the decoder behind the seal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/account_state/acct_map.hpp"
#include "core/account_state/acct_pages.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/crypto/account_object_seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail::core;
  const corvetail::ByteView input(data, size);
  static const AccountStateKey key = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0x42);
    return derive_account_state_key(PchatSecret(secret));
  }();

  if (auto group = decode_group_v1(input); group && !encode_group_v1(*group)) std::abort();
  if (auto chat = decode_chat(input); chat && !encode_chat(*chat)) std::abort();
  if (auto link = decode_link(input); link && !encode_link(*link)) std::abort();
  (void)decode_vault_file(input);
  (void)decode_album(input);
  (void)decode_invitation(input);
  (void)decode_blocked(input);
  (void)decode_message_deleted(input);

  if (auto page = decode_page_v1(input)) {
    AcctMap map;
    (void)merge_page_records(map, page->records);
    (void)map_page_digest(map);
  }
  (void)open_account_page(key, 0, input);
  (void)open_account_root(key, input);
  return 0;
}
