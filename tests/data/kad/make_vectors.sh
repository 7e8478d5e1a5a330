#!/bin/sh
# Regenerates the .hex known-answer vectors from the text-format messages beside them.
# Our writer puts type (1) and clusterLevelRaw (10) first, then key, record, closerPeers and
# providerPeers, while protoc writes fields by number; a protocol-buffer message may be split
# and concatenated, so each vector is protoc's encoding of those two leading fields followed by
# protoc's encoding of the others:
#   grep -E '^(type|clusterLevelRaw):' NAME.txt | protoc --encode=Message kad_message.proto
#   grep -vE '^(type|clusterLevelRaw):' NAME.txt | protoc --encode=Message kad_message.proto
set -e
cd "$(dirname "$0")"
for input in *.txt; do
  name="${input%.txt}"
  {
    grep -E '^(type|clusterLevelRaw):' "$input" | protoc --encode=Message kad_message.proto
    grep -vE '^(type|clusterLevelRaw):' "$input" | protoc --encode=Message kad_message.proto
  } | xxd -p -c 0 > "$name.hex"
done
