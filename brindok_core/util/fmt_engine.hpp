// Declares that {fmt} 9's formatting engine comes from its compiled library.
//
// {fmt} 9 compiles the engine (`detail::vformat_to` with its integer, float
// and escaped-string writers, about 90 KB of code) into its library, static
// or shared, but does not declare that instantiation in its headers. So every
// file whose inline code calls `fmt::format_to` (each formatter of the
// library's headers, every test) would compile the whole engine again,
// seconds per file. Declared, those calls use the library's copy. Later
// versions declare it themselves; the header-only mode has no library to use.
//
// The declaration names an internal template of {fmt}, whose mangled name
// differs between compilers (clang spells its argument types differently
// from the g++ that built Debian's libfmt). So only the project's own g++
// build declares it (GORLET_FMT_EXTERN_ENGINE, a private definition of the
// project); another project including the library's headers never sees it.
#pragma once

#include <fmt/format.h>

#if defined(GORLET_FMT_EXTERN_ENGINE) && !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && \
    FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
