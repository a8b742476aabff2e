/* Preloaded into the launcher by save_race_test.sh, to hold a launcher at the two moments
 * that matter when two of them start and end on one launcher.config.json:
 *  - CARVELL_HOLD_SAVE_MARK and CARVELL_HOLD_SAVE_GATE: the rename that puts a new
 *    launcher.config.json in place creates the mark, then waits until the gate file exists
 *    (at most two minutes, so a broken test never leaves a launcher behind for good). The
 *    launcher is then in the middle of its save, its new file written beside the old one.
 *  - CARVELL_WAIT_FOR_LOCK_MARK: the try for the lock on launcher.config.json.lock creates
 *    the mark and waits for the lock instead of giving up, as if the launcher had been
 *    held up just before it asked until the other one was gone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static const char kConfigName[] = "launcher.config.json";
static const char kLockName[] = "launcher.config.json.lock";

static int ends_with_name(const char *path, const char *name) {
    const size_t length = strlen(path), name_length = strlen(name);
    if (length < name_length || strcmp(path + length - name_length, name) != 0) return 0;
    return length == name_length || path[length - name_length - 1] == '/';
}

static void create_mark(const char *mark) {
    FILE *f = fopen(mark, "w");
    if (f != NULL) fclose(f);
}

typedef int (*rename_fn)(const char *, const char *);
typedef int (*flock_fn)(int, int);

int rename(const char *from, const char *to) {
    const char *mark = getenv("CARVELL_HOLD_SAVE_MARK");
    const char *gate = getenv("CARVELL_HOLD_SAVE_GATE");
    if (mark != NULL && gate != NULL && to != NULL && ends_with_name(to, kConfigName)) {
        create_mark(mark);
        for (int i = 0; i < 2400 && access(gate, F_OK) != 0; ++i) usleep(50000);
    }
    rename_fn real = (rename_fn)dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int flock(int fd, int operation) {
    const char *mark = getenv("CARVELL_WAIT_FOR_LOCK_MARK");
    if (mark != NULL && (operation & LOCK_NB) != 0) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (ends_with_name(target, kLockName)) {
                create_mark(mark);
                operation &= ~LOCK_NB;
            }
        }
    }
    flock_fn real = (flock_fn)dlsym(RTLD_NEXT, "flock");
    return real(fd, operation);
}
