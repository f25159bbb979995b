#pragma once
// Words of a reply line, as every reply is judged by them.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelicore {

// The N-th word (from 1) of Text split at single Delimiter characters;
// nothing is trimmed, two delimiters in a row enclose an empty word, and N
// outside 1..words gives the empty string.
std::string NthWord(std::string_view Text, char Delimiter, std::int32_t N);
// 1-based position of the N-th Delimiter in Text, or Text's length + 1 when
// there is none or it is the last character.
std::int32_t NthPos(std::string_view Text, char Delimiter, std::int32_t N);

}  // namespace pelicore
