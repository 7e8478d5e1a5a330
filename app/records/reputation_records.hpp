#pragma once
// How the community sees a person: the figures behind their standing in one group, and the
// small card of any peer id (name, global score, connected now).
#include <cstdint>
#include <string>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

struct PeerReputation {
  double group_score = 0.0;
  double global_score = 0.0;
  double likes_received = 0.0;
  double reports_received = 0.0;
  std::int64_t media_sent = 0;
  double days_active = 0.0;
  bool is_new_user = true;
};

struct PeerCard {
  std::string peer_id;
  std::string display_name;
  double global_score = 0.0;
  bool is_connected = false;
};

void write_value(JsonWriter& writer, const PeerReputation& reputation);
void write_value(JsonWriter& writer, const PeerCard& card);

}  // namespace corvetail::app
