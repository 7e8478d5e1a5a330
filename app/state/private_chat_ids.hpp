#pragma once
// The process's list of its private chats, as the send path reads it. The private chat keeps the
// list and stands above the send path, so the list is declared here and start-up plugs it in. A
// listed id is a private chat without asking the store; any other id is left to the store.
#include <atomic>
#include <memory>
#include <string_view>

namespace corvetail::app {

class PrivateChatIds {
 public:
  virtual ~PrivateChatIds() = default;
  /// Byte for byte: an id is listed in the form `direct_chats` stores it.
  virtual bool lists(std::string_view chat_id) const = 0;
};

class PrivateChatIdsCell {
 public:
  void set(std::shared_ptr<const PrivateChatIds> ids) { ids_.store(std::move(ids)); }
  /// False while nothing is plugged in.
  bool lists(std::string_view chat_id) const;

 private:
  std::atomic<std::shared_ptr<const PrivateChatIds>> ids_;
};

}  // namespace corvetail::app
