// The harness entry both benchmark programs share: logger and window set-up,
// and `run_benchmark`, which owns the entry sequence, the six time points of
// the run and the frame loop with its marks. A program only supplies its
// Vulkan work, as the phases of a `Program` type.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string_view>

#include <vulkan/vulkan.h>

#include "gorlet_benches/src/data.hpp"
#include "gorlet_benches/src/mark.hpp"
#include "platform/window/window.hpp"

namespace gorlet_benches {

inline constexpr std::uint32_t WINDOW_WIDTH = 1200;
inline constexpr std::uint32_t WINDOW_HEIGHT = 675;
// The loop stops after this many iterations even if the window stays open.
inline constexpr std::uint64_t MAX_ITERATIONS = 100'000;

// Makes sure the timing output has somewhere to go before anything else
// opens a file: stops with "Standard output is closed: <cause>" when
// descriptor 1 is not open (the X connection would take it). A reader of
// standard output that goes away then fails the next write with its cause
// instead of killing the program without a word.
void prepare_standard_output();

// From now on a first SIGINT or SIGTERM asks the frame loop to end, as a
// close request does: the run shuts down in order and prints everything, and
// `end_by_stop_signal` then ends the process by that signal. A second signal
// ends the process at once.
void catch_stop_signals();
namespace detail {
// The first stop signal's number; 0 while none has arrived. Atomic, since the
// process may hand the signal to any of its threads (the driver's too); a
// lock-free atomic may be set in a signal handler.
extern std::atomic<int> stop_signal;
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace detail

// Whether a stop signal has arrived: one load in the loop's test.
[[nodiscard]] inline bool stop_requested() { return detail::stop_signal.load(std::memory_order_relaxed) != 0; }
// After a stop signal: ends the process by it, so that its parent sees the
// signal (status 130 or 143 in a shell). Returns when none has arrived.
void end_by_stop_signal();

// EXIT_FAILURE when a failure was reported during the run, else EXIT_SUCCESS.
[[nodiscard]] int exit_status();

// Installs the standard-error logger at the most verbose level. Stops the
// program when a logger is already installed.
void setup_logger();

// Opens the benchmark window with the shell's default options; stops the
// program when it cannot.
[[nodiscard]] platform::window::Window setup_window(std::string_view title, std::uint32_t width,
                                                    std::uint32_t height);

// A benchmark program: its bring-up from the window, the upload, the frame
// phases in loop order and the clean-up. Every phase stops the program on
// failure, so none returns an error. The program's destructor runs after
// the summary and may release what must outlive the clean-up (the loader).
// A program that uses a library with debug information of its own also has
// `static void log_library_info()`, called once right after the logger is
// installed; the harness itself knows no library.
template <class P>
concept Program = requires(P& program, const P& const_program, const platform::window::Window& window,
                           const data::UniformData& uniform, float t) {
    // Instance, device and the scene's objects (the "init" span).
    { P::bring_up(window) } -> std::same_as<P>;
    // The first device work: layouts and mesh copies (the "upload" span).
    program.upload();
    // The swapchain extent the frame's uniform block is computed for.
    { const_program.extent() } -> std::same_as<VkExtent2D>;
    program.acquire();
    program.write_uniform(uniform);
    // Records the frame; the objects' push constants depend on the animation time t.
    program.record(t);
    program.submit();
    program.present();
    // Waits for the frame's fence and resets it.
    program.wait();
    // Waits for the device to be idle and destroys every Vulkan object.
    program.clean_up();
};

// Runs frames until the window is closed, a stop signal arrives or
// `max_iterations` have run; the first frame always runs. Returns the number
// of completed iterations.
template <Program P>
std::uint64_t run_frame_loop(P& program, platform::window::Window& window, mark::Instant loop_start,
                             std::uint64_t max_iterations = MAX_ITERATIONS) {
    std::uint64_t iterations = 0;
    do {
        auto marks = mark::LoopMarkState::start();
        const float t = mark::Duration::between(loop_start, mark::now()).as_secs_f32();
        const auto uniform = data::UniformData::for_frame(program.extent());

        marks.before_acquire();
        program.acquire();
        marks.before_uniform();
        program.write_uniform(uniform);
        marks.before_command();
        program.record(t);
        marks.before_submit();
        program.submit();
        marks.before_present();
        program.present();
        marks.before_wait();
        program.wait();
        marks.before_update();
        window.update();
        mark::LoopMarkState::finish(marks);
        ++iterations;
    } while (window.is_open() && !stop_requested() && iterations < max_iterations);
    return iterations;
}

// The whole run of a benchmark program: set-up, bring-up, upload, frame
// loop, clean-up, the remaining records and the summary; then the program is
// released and, last, the window closed. A stop from the first frame on
// still prints the records gathered since the last batch. Returns the
// program's exit status: non-zero when a failure was reported on the way
// (platform::report_failure); after a stop signal the process ends by it.
template <Program P>
[[nodiscard]] int run_benchmark(std::string_view title) {
    prepare_standard_output();
    catch_stop_signals();
    const mark::Instant preinit_start = mark::now();
    setup_logger();
    if constexpr (requires { P::log_library_info(); }) P::log_library_info();
    mark::init_static();
    platform::window::Window window = setup_window(title, WINDOW_WIDTH, WINDOW_HEIGHT);
    {
        const mark::Instant init_start = mark::now();
        P program = P::bring_up(window);
        const mark::Instant upload_start = mark::now();
        program.upload();
        mark::keep_records_on_stop();
        const mark::Instant loop_start = mark::now();
        const std::uint64_t iterations = run_frame_loop(program, window, loop_start);
        const mark::Instant cleanup_start = mark::now();
        program.clean_up();
        const mark::Instant end = mark::now();
        mark::cleanup_static();
        mark::output_summary(preinit_start, init_start, upload_start, loop_start, iterations, cleanup_start, end);
    }
    window.close();
    end_by_stop_signal();
    return exit_status();
}

}  // namespace gorlet_benches
