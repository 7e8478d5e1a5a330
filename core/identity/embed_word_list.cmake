# Turns the BIP-39 word list (one word a line) into a C++ source, so the list ships inside the
# library and cannot go missing at run time. Called with -DINPUT=<list> -DOUTPUT=<source>.
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${INPUT}: expected 2048 words, found ${count}")
endif()
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${INPUT}: unexpected entry '${word}'")
  endif()
endforeach()
list(JOIN words "\",\n    \"" body)
file(WRITE "${OUTPUT}.new" "// Generated from bip39_english.txt at build time; edit the list, not this file.
#include \"core/identity/bip39_word_list.hpp\"

namespace corvetail::core {

const std::array<std::string_view, kBip39WordCount> bip39_english_words = {
    \"${body}\"};

}  // namespace corvetail::core
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
