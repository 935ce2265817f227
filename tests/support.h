// Helpers shared by the tests: deliverables are loaded by file name from the working directory, the
// way a host finds a MEX file, and driven through their real mexFunction.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "block_cases.h"
#include "engine.h"
#include "random_inputs.h"

#ifndef MEX_SUFFIX
#error "MEX_SUFFIX names the deliverables' file ending"
#endif

namespace testing_support {

inline constexpr bool kHost32 = sizeof(void *) == 4;
inline constexpr int kRows = kHost32 ? 38 : 40;
inline constexpr double kStamp = kHost32 ? 5200214.0 : 8480214.0;

inline std::string mexFile(const std::string &name) { return name + MEX_SUFFIX; }

// A deliverable of this host build and the S-function name it is built under.
struct Deliverable {
    std::string file;
    std::string name;
};

// How GoogleTest names a deliverable in its messages (without it, it would dump the object's bytes).
inline void PrintTo(const Deliverable &d, std::ostream *os) { *os << d.file; }

// The blocks of this host build, as the one list of blocks gives them.
inline std::vector<Deliverable> deliverables()
{
    std::vector<Deliverable> all;
    for (const ListedBlock &b : listedBlocks()) all.push_back({b.name, b.sfunction});
    return all;
}

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
inline double fromBits(std::uint64_t b) { return std::bit_cast<double>(b); }

// A command-line style call: arguments as given, plhs[0] kept in *result.
inline engine::Outcome request(mexFunctionPtr fn, int nlhs, const std::vector<const mxArray *> &prhs,
                               engine::Array *result = nullptr)
{
    mxArray *plhs[4] = {nullptr, nullptr, nullptr, nullptr};
    engine::Outcome out = engine::call(fn, nlhs, plhs, static_cast<int>(prhs.size()),
                                       const_cast<const mxArray **>(prhs.data()));
    engine::Array first(plhs[0]);
    if (result) *result = std::move(first);
    return out;
}

// The sizes vector of a request as doubles (empty when the request set no result).
inline std::vector<double> rows(const engine::Array &a)
{
    if (!a) return {};
    const double *d = mxGetPr(a.get());
    return std::vector<double>(d, d + mxGetM(a.get()) * mxGetN(a.get()));
}

// t, x, u and FLAG of a command-line request, then the parameters.
struct CommandLine {
    engine::Array t = engine::scalar(0.0), x = engine::matrix(0, 0), u = engine::matrix(0, 0);
    engine::Array flag = engine::scalar(0.0);
    std::vector<const mxArray *> args(const std::vector<const mxArray *> &params = {}) const
    {
        std::vector<const mxArray *> a = {t.get(), x.get(), u.get(), flag.get()};
        a.insert(a.end(), params.begin(), params.end());
        return a;
    }
};

// Flag 101 writes one sample time and one offset, both positive zero, and nothing past them.
inline void expectOneContinuousSampleTime(mexFunctionPtr fn, SimStruct &S)
{
    double st[2] = {-1, -1}, ot[2] = {-1, -1};
    S.sampleTimes = st;
    S.offsetTimes = ot;
    engine::fastCall(fn, &S, 101);
    EXPECT_EQ(bits(st[0]), 0u);
    EXPECT_EQ(bits(ot[0]), 0u);
    EXPECT_EQ(st[1], -1.0);
    EXPECT_EQ(ot[1], -1.0);
    S.sampleTimes = S.offsetTimes = nullptr;
}

// The x87 control word. Its precision control (bits 8 and 9) is 3 for a 64-bit significand and 2 for
// a 53-bit one; Windows starts its threads at 2, Linux at 3.
inline unsigned short x87ControlWord()
{
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

inline void setX87ControlWord(unsigned short cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// The calling thread at the given precision control while in scope.
struct X87Precision {
    unsigned short saved = x87ControlWord();
    explicit X87Precision(unsigned pc) { setX87ControlWord(static_cast<unsigned short>((saved & ~0x300u) | (pc << 8))); }
    ~X87Precision() { setX87ControlWord(saved); }
    X87Precision(const X87Precision &) = delete;
    X87Precision &operator=(const X87Precision &) = delete;
};

// Bit for bit, NaNs included.
inline bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Makes the fast-path call at both precision settings; true when the vector it writes (result) holds
// the same bits after both.
inline bool sameBitsAtBothPrecisionSettings(mexFunctionPtr fn, SimStruct &S, double flag, const std::vector<double> &result)
{
    std::vector<double> at[2];
    for (unsigned pc : {3u, 2u}) {
        X87Precision p(pc);
        engine::fastCall(fn, &S, flag);
        at[pc - 2] = result;
    }
    return sameBits(at[0], at[1]);
}

} // namespace testing_support
