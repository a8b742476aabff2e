// Preloaded into a program under test: at its first buffer swap, writes the monotonic
// clock to the descriptor named by CARVELL_PROBE_FD and ends the process. Nothing else
// of the program changes, so the figure is what a player waits for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct GLFWwindow GLFWwindow;
typedef void (*swap_fn)(GLFWwindow*);
typedef void (*finish_fn)(void);

void glfwSwapBuffers(GLFWwindow* window) {
    swap_fn real_swap = (swap_fn)dlsym(RTLD_NEXT, "glfwSwapBuffers");
    finish_fn finish = (finish_fn)dlsym(RTLD_DEFAULT, "glFinish");
    if (real_swap) real_swap(window);
    // The frame counts once the GL has finished it, not when it was queued.
    if (finish) finish();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* fd_text = getenv("CARVELL_PROBE_FD");
    const int fd = fd_text ? atoi(fd_text) : 2;
    char line[64];
    const int n = snprintf(line, sizeof line, "first-frame %.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6);
    if (n > 0 && write(fd, line, (size_t)n) < 0) _exit(2);
    _exit(0);
}
