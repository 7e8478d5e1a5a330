#pragma once
// Whom a live send is for: a private chat's two people or a group's members. The sender knows
// it; the network task's live outbox bounds each topic by it.
namespace corvetail::app {

enum class LiveAudience { PrivateChat, Group };

}  // namespace corvetail::app
