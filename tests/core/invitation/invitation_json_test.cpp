// The reader's strictness, case by case, and what the writer leaves out.
#include <gtest/gtest.h>

#include "core/invitation/invitation_json.hpp"
#include "core/invitation/strict_json.hpp"

namespace corvetail::core {
namespace {

// One entry with every required field; `extra` is spliced in as further members.
std::string entry_json(const std::string& extra = "", const std::string& key_version = "1") {
  return R"({"group_id":"3fa9c2d41b7e8f60a5d2c9e1b4f70a3c","name":"Amigos","key_hex":"aa","key_version":)" +
         key_version + R"(,"signed_by":"12D3KooW","timestamp":5,"signature":"00")" + extra + "}";
}

std::string invitation_json(const std::string& groups, const std::string& extra = "") {
  return R"({"format":"corve-invitation/1","exported_by":"12D3KooW","exported_at":7,"groups":)" + groups + extra +
         "}";
}

TEST(InvitationJsonRead, MinimalEntryGetsDefaultsAndWritesThemBack) {
  auto read = read_invitation_json(invitation_json("[" + entry_json() + "]"));
  ASSERT_TRUE(read) << read.error().message;
  const InvitationGroupFile& entry = read->groups.at(0);
  EXPECT_EQ(entry.description, "");
  EXPECT_FALSE(entry.creator || entry.created_at || entry.members || entry.videos || entry.photos);
  const std::string written = write_invitation_json(*read);
  EXPECT_NE(written.find("\"description\": \"\""), std::string::npos);
  for (const char* left_out : {"creator", "created_at", "members", "videos", "photos", "null"}) {
    EXPECT_EQ(written.find(left_out), std::string::npos) << left_out;
  }
  EXPECT_NE(written.back(), '\n');
}

// What proves the group's creator is written whole or not at all, and read back as written; an
// earlier program skips the three members as it skips any it does not know.
TEST(InvitationJsonRead, WhatProvesTheCreatorRoundTripsWhole) {
  auto read = read_invitation_json(invitation_json("[" + entry_json(R"(,"creator_peer_id":"12D3KooWAna",)"
                                                                    R"("created_at_ns":-1767225600123456789,)"
                                                                    R"("name_at_creation":"Amigos de antes")") +
                                                   "]"));
  ASSERT_TRUE(read) << read.error().message;
  const InvitationGroupFile& entry = read->groups.at(0);
  EXPECT_EQ(entry.creator_peer_id, "12D3KooWAna");
  EXPECT_EQ(entry.created_at_ns, -1'767'225'600'123'456'789);
  EXPECT_EQ(entry.name_at_creation, "Amigos de antes");
  auto again = read_invitation_json(write_invitation_json(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);

  CorveInvitation partial = *read;
  partial.groups[0].name_at_creation.reset();
  const std::string written = write_invitation_json(partial);
  for (const char* left_out : {"creator_peer_id", "created_at_ns", "name_at_creation"}) {
    EXPECT_EQ(written.find(left_out), std::string::npos) << left_out;
  }
  auto refused = read_invitation_json(invitation_json("[" + entry_json(R"(,"created_at_ns":"1")") + "]"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("invalid type for field `created_at_ns`"), std::string::npos);
}

TEST(InvitationJsonRead, AcceptedShapes) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"null optional is absent", invitation_json("[" + entry_json(R"(,"creator":null,"photos":null)") + "]")},
      {"unknown members of any shape", invitation_json("[" + entry_json(R"(,"x":[1,{"y":2.5e3}],"z":{})") + "]",
                                                        R"(,"extra":{"a":[true,null]})")},
      {"negative timestamp", invitation_json("[" + entry_json(R"(,"created_at":-5)") + "]")},
      {"largest key version", invitation_json("[" + entry_json("", "4294967295") + "]")},
      {"white space around", "  \n" + invitation_json("[]") + "\r\n\t "},
      {"fields in any order", R"({"groups":[],"exported_at":1,"exported_by":"p","format":"f"})"},
  };
  for (const Case& c : cases) {
    auto read = read_invitation_json(c.text);
    EXPECT_TRUE(read) << c.what << ": " << (read ? "" : read.error().message);
  }
}

TEST(InvitationJsonRead, RefusedShapesNameTheProblem) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"text after the value", invitation_json("[]") + " x", "trailing characters at line 1 column"},
      {"missing format", R"({"exported_by":"p","exported_at":1,"groups":[]})",
       "missing field `format` in struct CorveInvitation at line 1 column 47"},
      {"missing groups", R"({"format":"f","exported_by":"p","exported_at":1})", "missing field `groups` in struct CorveInvitation"},
      {"missing key_hex",
       invitation_json(R"([{"group_id":"g","name":"n","key_version":1,"signed_by":"s","timestamp":1,"signature":"0"}])"),
       "missing field `key_hex` in struct InvitationGroupFile"},
      {"name null", invitation_json("[" + entry_json().replace(entry_json().find("\"Amigos\""), 8, "null") + "]"),
       "invalid type for field `name`: expected a string in struct InvitationGroupFile"},
      {"duplicate field", invitation_json("[" + entry_json(R"(,"name":"otra")") + "]"),
       "duplicate field `name` in struct InvitationGroupFile"},
      {"duplicate unknown key", invitation_json("[]", R"(,"x":1,"x":2)"), "duplicate field `x` in struct CorveInvitation"},
      {"key_version with fraction", invitation_json("[" + entry_json("", "1.0") + "]"),
       "invalid value for field `key_version`: expected an unsigned 32-bit integer, found 1.0"},
      {"key_version with exponent", invitation_json("[" + entry_json("", "1e2") + "]"), "found 1e2"},
      {"key_version negative", invitation_json("[" + entry_json("", "-1") + "]"), "found -1"},
      {"key_version too large", invitation_json("[" + entry_json("", "4294967296") + "]"), "found 4294967296"},
      {"key_version as text", invitation_json("[" + entry_json("", "\"1\"") + "]"),
       "invalid type for field `key_version`: expected an unsigned 32-bit integer"},
      {"exported_at beyond 64 bits", R"({"format":"f","exported_by":"p","exported_at":9223372036854775808,"groups":[]})",
       "expected a signed 64-bit integer, found 9223372036854775808"},
      {"groups not a list", invitation_json("{}"), "invalid type for field `groups`: expected a sequence"},
      {"entry not an object", invitation_json("[1]"), "invalid type: expected struct InvitationGroupFile at line 1"},
      {"top level not an object", "[]", "invalid type: expected struct CorveInvitation at line 1 column 1"},
      {"empty text", "", "EOF while parsing a value at line 1 column 1"},
      {"not UTF-8", invitation_json("[]", ",\"x\":\"\xff\""), "the text is not UTF-8"},
      {"lone surrogate", invitation_json("[]", R"(,"x":"\udc00")"), "lone leading surrogate"},
      {"raw control character", invitation_json("[]", ",\"x\":\"a\nb\""), "control character while parsing a string"},
      {"position on a later line", "{\n  \"format\": \"f\",\n  \"exported_by\": 3\n}",
       "invalid type for field `exported_by`: expected a string in struct CorveInvitation at line 3 column 18"},
  };
  for (const Case& c : cases) {
    auto read = read_invitation_json(c.text);
    ASSERT_FALSE(read) << c.what;
    EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.what << ": " << read.error().message;
  }
}

TEST(InvitationJsonRead, NestingDepthIsCappedAt128) {
  auto nested = [](int depth) {
    return invitation_json("[]", ",\"x\":" + std::string(static_cast<std::size_t>(depth), '[') +
                                     std::string(static_cast<std::size_t>(depth), ']'));
  };
  // The invitation object itself is the first level.
  EXPECT_TRUE(read_invitation_json(nested(127)));
  auto too_deep = read_invitation_json(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message.find("recursion limit exceeded"), std::string::npos);
  // Far deeper input is refused at the limit, not by running out of stack.
  EXPECT_FALSE(read_invitation_json(nested(1'000'000)));
}

TEST(InvitationJsonRead, EscapesDecodeToTheirCharacters) {
  auto read = read_invitation_json(invitation_json(
      "[" + entry_json(R"(,"creator":"\"\\\/\b\f\n\r\t\u00e9\ud83e\udda4")") + "]"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->groups[0].creator, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\xA6\xA4");
}

}  // namespace
}  // namespace corvetail::core
