#!/bin/sh
# The envelope of a member's leave, made by protoc from its text form in leave.txt (type 15, no
# payload, as sender the peer id whose Ed25519 public key is 32 bytes of 07, 1700000000 seconds).
# Run here.
protoc --encode=GossipEnvelope -I ../proto ../proto/records.proto < leave.txt | xxd -p -c 0 > leave.hex
