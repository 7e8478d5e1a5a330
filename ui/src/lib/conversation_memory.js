// What the page last held of each conversation it showed this load, in memory: its newest
// messages and its member count. A conversation opened again shows them at once, in place of an
// empty list and no count, while its program is asked (and, asleep, does not answer); the
// program's answers then replace them. A few conversations, the last shown, are kept.
export const REMEMBERED_CONVERSATIONS = 8;
export const REMEMBERED_MESSAGES = 200;

export function createConversationMemory() {
  const held = new Map(); // conversation id -> {messages, members}, the last shown last

  return {
    /** `id` shows `messages` (oldest first) and `members` (null: not known). */
    remember(id, { messages, members }) {
      held.delete(id);
      held.set(id, { messages: messages.slice(-REMEMBERED_MESSAGES), members });
      while (held.size > REMEMBERED_CONVERSATIONS) held.delete(held.keys().next().value);
    },
    /** What `id` showed when last remembered; null when it is not. */
    recall(id) {
      return held.get(id) ?? null;
    },
  };
}

/** The page's one memory, shared by every opening of a conversation. */
export const conversationMemory = createConversationMemory();
