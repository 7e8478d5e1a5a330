#pragma once
// How a private-chat command answers a failed read of a list from the store: one warning that
// names what could not be read (the store's error reaches the log only) and a fixed sentence
// that asks the user to try again.
//
//   if (!chats) return command_failure(read_failure_sentence(kChatsRead, chats.error()));
#include <string>
#include <string_view>

#include "p2p/util/result.hpp"

namespace corvetail::app {

struct ListRead {
  std::string_view subject;   // what the log line says could not be read
  std::string_view sentence;  // what the user is told
};

inline constexpr ListRead kChatsRead{"los chats", "No se pudo leer la información de los chats. Inténtalo de nuevo."};
inline constexpr ListRead kRequestsRead{"las solicitudes", "No se pudieron leer las solicitudes. Inténtalo de nuevo."};
inline constexpr ListRead kGroupPeopleRead{"las personas de un grupo",
                                           "No se pudo leer la lista de personas del grupo. Inténtalo de nuevo."};
inline constexpr ListRead kBlockedForGroupPeopleRead{
    "las personas bloqueadas", "No se pudo leer la lista de personas del grupo. Inténtalo de nuevo."};
inline constexpr ListRead kChatsForGroupPeopleRead{
    "los chats", "No se pudo leer la lista de personas del grupo. Inténtalo de nuevo."};
inline constexpr ListRead kBlockedListRead{"las personas bloqueadas",
                                           "No se pudo leer la lista de personas bloqueadas. Inténtalo de nuevo."};

/// Logs "[PCHAT] no se pudo leer {subject}: {error}" at warning level; gives the sentence.
std::string read_failure_sentence(const ListRead& read, const Error& error);

}  // namespace corvetail::app
