// The C runtime's cos, sin and pow, the ones a deliverable calls. A program built by the Windows
// cross toolchain gets the toolchain's own replacements when it calls them by name, so there they
// are taken from msvcrt.dll itself; elsewhere they are the C library's, through pointers, so that
// the compiler cannot fold or fuse the calls.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace testing_support {

struct RuntimeMath {
    double (*cos)(double);
    double (*sin)(double);
    double (*pow)(double, double);
};

#if defined(_WIN32)
template <typename F> F runtimeFunction(const char *name)
{
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (!crt) crt = LoadLibraryA("msvcrt.dll");
    FARPROC f = crt ? GetProcAddress(crt, name) : nullptr;
    if (!f) throw std::runtime_error(std::string("msvcrt.dll has no ") + name);
    return reinterpret_cast<F>(reinterpret_cast<void *>(f));
}
#endif

inline const RuntimeMath &runtimeMath()
{
#if defined(_WIN32)
    static const RuntimeMath math{runtimeFunction<double (*)(double)>("cos"), runtimeFunction<double (*)(double)>("sin"),
                                  runtimeFunction<double (*)(double, double)>("pow")};
#else
    static const RuntimeMath math{[](double v) { return std::cos(v); }, [](double v) { return std::sin(v); },
                                  [](double a, double b) { return std::pow(a, b); }};
#endif
    return math;
}

} // namespace testing_support
