#include "carvell/app/emoji_sequences.hpp"

namespace emoji {

void substitute_sequences(std::string&) {}

}  // namespace emoji
