#pragma once
// What the download scheduler accepts as a content id: exactly 64 lower-case hex digits. Every
// way in (a gesture, a seek, a received message's wish, a cancel or purge list) refuses
// anything else there, so no later map, log line or file name meets an id a peer made up.
#include <string_view>

namespace corvetail::app::downloads {

bool is_scheduler_cid(std::string_view cid);

}  // namespace corvetail::app::downloads
