/* A steady clock for counted runs, preloaded into a benchmark program under
 * callgrind. Each thread's readings of std::chrono::steady_clock start at one
 * second and advance by one millisecond per reading, so the animation time,
 * and with it every data-dependent branch of the frame (the sign of the
 * bobbing offset, the rotation's small-angle test), is the same in every
 * run. The program is not rebuilt: the symbol is libstdc++'s, interposed. */
#include <stdint.h>

enum { START_NS = 1000000000, STEP_NS = 1000000 };

/* Initial-exec TLS: a preloaded library may use it, and it spares the
   loader a __tls_get_addr call per reading. */
static _Thread_local __attribute__((tls_model("initial-exec"))) int64_t next_reading = START_NS;

/* std::chrono::_V2::steady_clock::now(): a time_point holding nanoseconds,
 * returned like a plain 64-bit integer. */
int64_t _ZNSt6chrono3_V212steady_clock3nowEv(void) {
    const int64_t reading = next_reading;
    next_reading += STEP_NS;
    return reading;
}
