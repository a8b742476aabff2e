/*
 * Hands unused C runtime heap memory back to the system.
 */
#include <malloc.h>

#include "utils/memory.hpp"

namespace platform {

void return_free_memory() { _heapmin(); }

}  // namespace platform
