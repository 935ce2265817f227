/*
 * Builds one table of three function pointers on first use and returns that same table on later
 * calls.
 */
#include "runtime_math.h"

#include <cmath>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace testing_support {

#if defined(_WIN32)
namespace {
template <typename F> F runtimeFunction(const char *name)
{
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    // This load is never released, so addresses taken from it stay valid.
    if (!crt) crt = LoadLibraryA("msvcrt.dll");
    FARPROC f = crt ? GetProcAddress(crt, name) : nullptr;
    if (!f) throw std::runtime_error(std::string("msvcrt.dll has no ") + name);
    // Nothing checks F against the export: it must match the real signature.
    return reinterpret_cast<F>(reinterpret_cast<void *>(f));
}
} // namespace
#endif

const RuntimeMath &runtimeMath()
{
#if defined(_WIN32)
    // A failed lookup throws before math is initialised, so the next call tries again.
    static const RuntimeMath math{runtimeFunction<double (*)(double)>("cos"), runtimeFunction<double (*)(double)>("sin"),
                                  runtimeFunction<double (*)(double, double)>("pow")};
#else
    // Lambdas without captures convert to plain pointers, and their double arguments select the
    // overload.
    static const RuntimeMath math{[](double v) { return std::cos(v); }, [](double v) { return std::sin(v); },
                                  [](double a, double b) { return std::pow(a, b); }};
#endif
    return math;
}

} // namespace testing_support
