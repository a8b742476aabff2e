/*
 * Asks the C runtime to return unused heap memory to the system.
 */
#include <malloc.h>

#include "carvell/core/platform/memory.hpp"

namespace platform {

void return_free_memory() { _heapmin(); }

}  // namespace platform
