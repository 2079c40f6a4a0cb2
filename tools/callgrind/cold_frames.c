/* Cold frames for the counted runs' cache simulation, preloaded into a
 * benchmark program under callgrind --cache-sim=yes. The window's event
 * poll follows the frame's pacing sleep; switching the instrumentation off
 * and on there empties the simulated caches, so every frame starts with
 * none of its lines, as after a real sleep on a busy machine, and a phase's
 * misses are the lines (or, with 4 KiB lines, the pages) it is the first of
 * its frame to reach. The program is not rebuilt: GLFW's symbol is
 * interposed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <valgrind/callgrind.h>

void glfwPollEvents(void) {
    static void (*real)(void);
    if (!real) {
        real = (void (*)(void))dlsym(RTLD_NEXT, "glfwPollEvents");
        if (!real) {
            fputs("gorlet_cold_frames: glfwPollEvents not found\n", stderr);
            abort();
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_START_INSTRUMENTATION;
    real();
}
