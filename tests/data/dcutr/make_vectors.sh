#!/bin/sh
# Regenerates the .hex known-answer vectors (record bodies, no length prefix):
#   protoc --encode=HolePunch hole_punch.proto < connect.txt | xxd -p -c 0
set -e
cd "$(dirname "$0")"
for input in *.txt; do
  protoc --encode=HolePunch hole_punch.proto < "$input" | xxd -p -c 0 > "${input%.txt}.hex"
done
