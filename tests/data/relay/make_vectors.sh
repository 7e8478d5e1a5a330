#!/bin/sh
# Regenerates the .hex known-answer vectors (record bodies, no length prefix) from the
# text-format records beside them; each file's first word names its record:
#   protoc --encode=HopMessage relay.proto < hop_reserve.txt | xxd -p -c 0
set -e
cd "$(dirname "$0")"
for input in *.txt; do
  name="${input%.txt}"
  case "$name" in
    hop_*) record=HopMessage ;;
    stop_*) record=StopMessage ;;
  esac
  protoc --encode=$record relay.proto < "$input" | xxd -p -c 0 > "$name.hex"
done
