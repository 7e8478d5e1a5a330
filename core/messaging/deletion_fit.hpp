#pragma once
// Whether an author's withdrawal of a group message, already found signed by the signer it
// names, takes the row this node holds. Only the row's own author withdraws it, naming the row's
// own media or none. A row not held here waits for the withdrawal, and so does a row held still
// closed: its author is known here only once it opens.
#include <optional>

#include "core/records/chat_message.hpp"
#include "core/records/moderation.hpp"

namespace corvetail::core {

enum class DeletionFit { Withdraws, Waits, NotTheAuthors };

DeletionFit deletion_fit(const DeleteMediaSignal& signal, const std::optional<ChatMessage>& stored);

}  // namespace corvetail::core
