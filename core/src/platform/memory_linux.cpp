/*
 * Gives free heap memory back to the system, keeping no extra padding.
 */
#include <malloc.h>

#include "carvell/core/platform/memory.hpp"

namespace platform {

void return_free_memory() { malloc_trim(0); }

}  // namespace platform
