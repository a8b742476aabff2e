/* Fuzz target for the listing client's message checks: the input's first byte picks
 * the first message or the listing, the rest is the received buffer. */
#include <stdlib.h>
#include <string.h>

#include "kivlist.h"

int kiv_fuzz_one(const unsigned char *data, size_t size) {
    if (size == 0 || size > KIV_MAX_MESSAGE + 1) return 0;
    kiv_listing out;
    memset(&out, 0, sizeof out);
    unsigned char *buffer = malloc(size);
    if (!buffer) return 0;
    memcpy(buffer, data + 1, size - 1);
    size_t len = size - 1;
    if (kivMessageMissing(buffer, len) == 0) {
        if (data[0] & 1) {
            if (kivDecodeListing(buffer, len, &out) == 0) {
                /* Every decoded pointer must lie inside the message. */
                volatile size_t sum = strlen(out.name) + strlen(out.info) + strlen(out.news);
                if (out.icon_bytes) sum += (unsigned char)out.icon[out.icon_bytes - 1];
                (void)sum;
            }
        } else if (kivCheckFirst(buffer, len, &out) == 0) {
            unsigned char request[64];
            size_t n = kivBuildRequest(&out, request);
            if (n < 20 || n > 51) abort();
        }
    }
    free(buffer);
    return 0;
}

#ifdef KIV_LIBFUZZER
int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) { return kiv_fuzz_one(data, size); }
#endif
