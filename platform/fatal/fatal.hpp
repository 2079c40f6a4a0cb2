// The one way a program or the library stops on an unrecoverable failure:
// the message goes to standard error and the process ends at once, without
// running destructors, so nothing is released on the way out. A failure
// that cannot stop the process where it happens is reported instead, and
// makes the program's status non-zero at its end.
#pragma once

#include <string_view>

#include <fmt/format.h>

// The inline namespace gives the stop's symbols names of their own in the
// brindok_core library that carries them, so a program's own
// `platform::fatal` neither replaces the library's stop nor is replaced by it.
namespace platform::inline brindok_core_platform {

// Writes `message` and "\n" to standard error, flushes what standard output
// already holds and ends the process with a non-zero status.
[[noreturn]] void fatal(std::string_view message);

// A function that a stop runs first, before its message, for output that must
// not be lost with the process (the timing records). One at a time; null
// removes it. It runs at most once: a stop inside it goes straight on.
using StopHook = void (*)();
void set_stop_hook(StopHook hook);

// For a failure that must not end the process where it happens (a
// destructor's, while a program shuts down in order): writes `message` and
// "\n" to standard error at once and remembers that the process failed, so
// that the program can end with a non-zero status once it is done.
void report_failure(std::string_view message);
// Whether `report_failure` was called.
[[nodiscard]] bool failure_reported();

// "<message>: <error>", the error rendered with its display form.
template <class Error>
[[noreturn]] void fatal(std::string_view message, const Error& error) {
    fatal(fmt::format("{}: {}", message, error));
}

// "<message>: <error>", the error rendered with its debug form (`{:?}`).
// The literal is not checked against each error type at compile time: a
// program stops with many of them, and that check cost more to compile than
// all the rest of the stop. A type without a rendering still fails to build.
template <class Error>
[[noreturn]] void fatal_debug(std::string_view message, const Error& error) {
    static_assert(fmt::is_formattable<Error>::value, "a stop's error needs a rendering");
    fatal(fmt::vformat("{}: {:?}", fmt::make_format_args(message, error)));
}

}  // namespace platform::inline brindok_core_platform
