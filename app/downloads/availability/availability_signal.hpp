#pragma once
// The one-way messages that tell the availability thread what happened to a media object, and
// the outlet every poster uses. Posting copies the media id and pushes onto an unbounded queue:
// it never waits and never fails visibly. Until the thread is started the outlet is empty and
// every message is dropped (also later ones do not bring it back); once started it stays set.
//
//   availability_send_v3(*state.availability, cid);         // a lane activated a download
//   signal_layer1_state(*state.availability, cid, Layer1State::Found);
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "p2p/core/channel.hpp"

namespace corvetail::app::downloads {

/// Where the layer-1 fetch of a media object's derived pieces stands.
enum class Layer1State : std::uint8_t { Idle = 0, Searching = 1, Found = 2, Exhausted = 3 };

namespace availability {
struct Parked {
  std::string cid;
};
struct ParkLifted {
  std::string cid;
};
struct AllParksLifted {};
struct DownloadStarted {
  std::string cid;
};
struct DownloadLocal {
  std::string cid;
};
struct DownloadStopped {
  std::string cid;
};
struct Layer1 {
  std::string cid;
  Layer1State state = Layer1State::Idle;
};
}  // namespace availability

using AvailabilitySignal =
    std::variant<availability::Parked, availability::ParkLifted, availability::AllParksLifted,
                 availability::DownloadStarted, availability::DownloadLocal, availability::DownloadStopped,
                 availability::Layer1>;

/// The sending end of the availability thread's queue, installed once.
class AvailabilityOutlet {
 public:
  /// Installs the sender; false (and the sender dropped) when one was installed before.
  bool install(p2p::Sender<AvailabilitySignal> sender);
  bool installed() const;
  /// Offers the message; dropped when nothing is installed or the thread has ended.
  void post(AvailabilitySignal signal);

 private:
  mutable std::mutex mutex_;
  std::optional<p2p::Sender<AvailabilitySignal>> sender_;
};

void send_availability_signal(AvailabilityOutlet& outlet, AvailabilitySignal signal);
/// ParkLifted.
void availability_send_v1(AvailabilityOutlet& outlet, std::string_view cid);
/// DownloadStarted.
void availability_send_v3(AvailabilityOutlet& outlet, std::string_view cid);
/// DownloadLocal.
void availability_send_v4(AvailabilityOutlet& outlet, std::string_view cid);
void signal_download_stopped(AvailabilityOutlet& outlet, std::string_view cid);
void signal_layer1_state(AvailabilityOutlet& outlet, std::string_view cid, Layer1State state);

}  // namespace corvetail::app::downloads
