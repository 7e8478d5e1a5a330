#pragma once
// The node's own request-response protocols as the request-response machinery takes them:
// one exchange codec per real member, in member order. The reconciliation and store
// protocols use their framed codecs (framed_codecs.hpp) as they are.
#include "core/media/media_v1_codec.hpp"
#include "core/media/media_v2_codec.hpp"
#include "core/node/dir_sync_codec.hpp"
#include "core/node/exchange_codec.hpp"
#include "core/node/framed_codecs.hpp"
#include "core/node/held_codec.hpp"
#include "core/node/lethe_query_codec.hpp"
#include "core/node/media_digest_codec.hpp"
#include "core/node/nerve_sync_codec.hpp"
#include "core/node/pin_request_codec.hpp"
#include "core/node/repl_query_codec.hpp"
#include "core/node/sync_codec.hpp"
#include "core/node/thumbs_sync_codec.hpp"

namespace corvetail::core {

using MediaV1ExchangeCodec = ExchangeCodec<MediaV1Codec>;
using MediaV2ExchangeCodec = ExchangeCodec<MediaV2Codec>;
using HistorySyncExchangeCodec = ExchangeCodec<HistorySyncCodec>;
using ThumbsSyncExchangeCodec = ExchangeCodec<ThumbsSyncCodec>;
using ReplQueryExchangeCodec = ExchangeCodec<ReplQueryCodec>;
using DirSyncExchangeCodec = ExchangeCodec<DirSyncCodec>;
using PinRequestExchangeCodec = ExchangeCodec<PinRequestCodec>;
using MediaDigestExchangeCodec = ExchangeCodec<MediaDigestCodec>;
using HeldExchangeCodec = ExchangeCodec<HeldCodec>;
using LetheQueryExchangeCodec = ExchangeCodec<LetheQueryCodec>;
using NerveSyncExchangeCodec = ExchangeCodec<NerveSyncCodec>;

}  // namespace corvetail::core
