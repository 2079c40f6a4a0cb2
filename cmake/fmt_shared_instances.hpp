// The first part of the precompiled headers of brindok_core and of the tests
// (never installed, never seen by a consumer). A formatter that calls fmt::format_to makes
// fmt 9 instantiate its whole formatting engine (detail::vformat_to with the
// integer, float and escaped-string writers) in that file: about 90 KB of
// code and three quarters of the compile time of a typical library source.
// The shared libfmt already carries that instantiation and exports it, so
// where the build links it (FMT_SHARED) those files use that one instead.
// Header-only builds (Windows) keep the local instantiation.
#ifndef GORLET_FMT_SHARED_INSTANCES_HPP
#define GORLET_FMT_SHARED_INSTANCES_HPP
#if defined(FMT_SHARED) && !defined(FMT_HEADER_ONLY) && __has_include(<fmt/format.h>)
#include <fmt/format.h>
#if FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, string_view,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
#endif
#endif
