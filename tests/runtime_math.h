// The C runtime's cos, sin and pow, the ones a deliverable calls. A program built by the Windows
// cross toolchain gets the toolchain's own replacements when it calls them by name, so there they
// are taken from msvcrt.dll itself; elsewhere they are the C library's.
#pragma once

namespace testing_support {

struct RuntimeMath {
    double (*cos)(double);
    double (*sin)(double);
    double (*pow)(double, double);
};

// Defined in a file of its own, so that no caller can see through the pointers to fold or combine
// the calls (a sine and a cosine of one angle into one sincos, a square into a product).
const RuntimeMath &runtimeMath();

} // namespace testing_support
