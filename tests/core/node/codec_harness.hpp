#pragma once
// Running a node codec's operations over a scripted substream in tests.
//
//   auto request = read_with([](auto& s) { return codec.read_request(s); }, script);
//   Bytes bytes = written_by([&](auto& s) { return codec.write_request(s, request); });
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/core/node/scripted_stream.hpp"

namespace corvetail::core::testing {


/// Reads one message from `script`, `chunk` bytes at a time; `consumed` tells how far it read.
template <class Make>
auto read_with(Make make, const Bytes& script, std::size_t* consumed = nullptr, std::size_t chunk = 3) {
  ScriptedStream stream(script, chunk);
  auto future = make(stream);
  auto result = drive(*future);
  if (consumed) *consumed = stream.consumed();
  return result;
}

/// The bytes a writer puts on the stream; it must succeed and close its side.
template <class Make>
Bytes written_by(Make make) {
  ScriptedStream out;
  auto future = make(out);
  auto result = drive(*future);
  if (!result) throw std::runtime_error("write failed: " + result.error().to_string());
  if (!out.closed()) throw std::runtime_error("writer did not close");
  return out.written();
}

template <class Result>
void expect_invalid(const Result& result, const std::string& text) {
  ASSERT_FALSE(result) << "expected: " << text;
  EXPECT_EQ(result.error().kind(), p2p::IoErrorKind::InvalidData);
  EXPECT_EQ(result.error().to_string(), text);
}

template <class Result>
void expect_cut_short(const Result& result) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), p2p::IoErrorKind::UnexpectedEof);
}

/// `script` with its last `n` bytes removed.
inline Bytes cut(Bytes script, std::size_t n = 1) {
  script.resize(script.size() - n);
  return script;
}

}  // namespace corvetail::core::testing
