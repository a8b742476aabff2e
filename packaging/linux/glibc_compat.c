/* Two glibc functions newer than 2.34 that the static C++ runtime would otherwise import,
   provided here so the packaged launcher runs on glibc 2.34 systems (SteamOS among them).
   Hidden: they satisfy the runtime's own references and are not exported to anything else.
   - _dl_find_object (2.35), used by libgcc's unwinder to find a pc's exception tables:
     the pre-2.35 way, walking the loaded objects with dl_iterate_phdr.
   - arc4random (2.36), used by std::random_device: the kernel's getrandom. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

#define CARVELL_HIDDEN __attribute__((visibility("hidden")))

struct object_search {
    uintptr_t pc;
    struct dl_find_object *result;
    int found;
};

static int visit_object(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    struct object_search *search = data;
    uintptr_t low = UINTPTR_MAX, high = 0;
    const ElfW(Phdr) *eh_frame = NULL;
    int contains_pc = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type == PT_LOAD) {
            uintptr_t start = info->dlpi_addr + ph->p_vaddr;
            uintptr_t end = start + ph->p_memsz;
            if (search->pc >= start && search->pc < end) contains_pc = 1;
            if (start < low) low = start;
            if (end > high) high = end;
        } else if (ph->p_type == PT_GNU_EH_FRAME) {
            eh_frame = ph;
        }
    }
    if (!contains_pc) return 0;
    search->result->dlfo_flags = 0;
    search->result->dlfo_map_start = (void *)low;
    search->result->dlfo_map_end = (void *)high;
    search->result->dlfo_link_map = NULL;
    search->result->dlfo_eh_frame = eh_frame ? (void *)(info->dlpi_addr + eh_frame->p_vaddr) : NULL;
    search->found = 1;
    return 1;
}

CARVELL_HIDDEN int _dl_find_object(void *pc, struct dl_find_object *result) {
    struct object_search search = {(uintptr_t)pc, result, 0};
    dl_iterate_phdr(visit_object, &search);
    return search.found ? 0 : -1;
}

CARVELL_HIDDEN uint32_t arc4random(void) {
    uint32_t value;
    for (;;) {
        ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == (ssize_t)sizeof value) return value;
        if (got < 0 && errno != EINTR) abort(); /* as glibc's own: no entropy is fatal */
    }
}
