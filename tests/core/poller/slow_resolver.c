/* Preloaded into the launcher by launcher_exit_test.sh (and bench_poller): a name lookup
 * of a host name starting with "hanging-lookup" hangs (as a resolver with an unreachable
 * DNS server does); every other name resolves normally. When CARVELL_SLOW_LOOKUP_MARK names a file, it is created as the lookup starts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define HANGING_PREFIX "hanging-lookup"

typedef int (*getaddrinfo_fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    if (node != NULL && strncmp(node, HANGING_PREFIX, strlen(HANGING_PREFIX)) == 0) {
        const char *mark = getenv("CARVELL_SLOW_LOOKUP_MARK");
        if (mark != NULL) {
            FILE *f = fopen(mark, "w");
            if (f != NULL) fclose(f);
        }
        sleep(120);
        return EAI_AGAIN;
    }
    getaddrinfo_fn real = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, res);
}
