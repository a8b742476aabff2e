#pragma once
// The allocator's side of holding memory flat over a long run.
namespace platform {

// Hands memory that the process has freed back to the system. Short-lived blocks from
// another thread (each listing exchange allocates a large buffer and, over TLS, thousands
// of small certificate objects) otherwise leave freed pages resident in that thread's
// heap, and resident memory creeps up over hours.
void return_free_memory();

}  // namespace platform
