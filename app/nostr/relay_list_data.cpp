// The built-in Nostr relays: public relays that speak NIP-01 over TLS. The first eight accept
// and keep kind-10100 events (replaceable) and are the ones asked for node announcements.
#include "app/nostr/relay_list.hpp"

namespace corvetail::app::nostr {

const RelayList& built_in_relays() {
  static const RelayList list{
      {
          "wss://relay.damus.io",         "wss://nos.lol",
          "wss://relay.nostr.band",       "wss://relay.primal.net",
          "wss://nostr.mom",              "wss://relay.snort.social",
          "wss://nostr.oxtr.dev",         "wss://relay.nostr.bg",
          "wss://nostr.wine",             "wss://purplepag.es",
          "wss://offchain.pub",           "wss://nostr.bitcoiner.social",
          "wss://relay.nos.social",       "wss://nostr-pub.wellorder.net",
          "wss://nostr.fmt.wiz.biz",      "wss://relay.current.fyi",
          "wss://nostr.einundzwanzig.space", "wss://nostr21.com",
          "wss://relay.nostrplebs.com",   "wss://eden.nostr.land",
          "wss://nostr.land",             "wss://atlas.nostr.land",
          "wss://relay.mostr.pub",        "wss://nostr.milou.lu",
          "wss://nostr.data.haus",        "wss://relay.nostr.wirednet.jp",
          "wss://nostr-relay.nokotaro.com", "wss://relay.orangepill.dev",
          "wss://nostr.rocks",            "wss://relay.nostrati.com",
      },
      {
          "wss://relay.damus.io", "wss://nos.lol", "wss://relay.nostr.band", "wss://relay.primal.net",
          "wss://nostr.mom", "wss://relay.snort.social", "wss://nostr.oxtr.dev", "wss://relay.nostr.bg",
      },
  };
  return list;
}

}  // namespace corvetail::app::nostr
