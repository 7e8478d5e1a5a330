#!/bin/sh
# The people list of a history page, made by protoc from its text form in people.txt (Beto seen
# joining and since, Ana seen and then left, one prover of key version 3). Run here.
protoc --encode=PagePeople -I ../proto ../proto/records.proto < people.txt | xxd -p -c 0 > people.hex
