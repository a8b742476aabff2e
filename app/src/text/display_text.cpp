#include "carvell/app/display_text.hpp"
#include "carvell/app/emoji_sequences.hpp"

namespace display {

std::string line(std::string_view logical) {
    std::string shown(logical);
    emoji::substitute_sequences(shown);
    return shown;
}

}  // namespace display
