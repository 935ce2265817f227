// Turns a fuzzer's bytes into the values a caller could send: counts, arrays of every class and
// shape, doubles raw or from a table of values that sit on the edges of the checks.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine.h"

namespace fuzz {

// Draws typed values from the front of the fuzzer's bytes through one shared cursor. Each draw
// goes through byte(), so a value depends on the draws before it, and adding or reordering one
// changes what a saved input means. Input that runs out reads as zeros, so every draw still
// completes. The bytes are borrowed and must outlive the object.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }
    bool bit() { return byte() & 1; }
    // Both ends are included. One byte is drawn, so hi must not be below lo and a span over 256
    // values would leave its top unreachable; range(-1, 4) on byte 8 gives -1 + 8 % 6 = 1.
    int range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }

    double number()
    {
        static const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 101.0, 104.7, 137.0, 145.0, 146.0,
                                       2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967296.0,
                                       8480229.0, 5200229.0, 1e300, 4.9e-324,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN()};
        std::uint8_t how = byte();
        // Half of the selector bytes land in the table: 30 % 23 = 7 picks 104.7.
        if (how < 128) return edges[how % (sizeof edges / sizeof edges[0])];
        // Whole numbers from -28 to 227, around the flag values.
        if (how < 192) return static_cast<double>(static_cast<std::int8_t>(byte())) + 100.0;
        std::uint64_t bits = 0;
        // The first byte drawn ends up most significant.
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    std::string text()
    {
        std::size_t n = range(0, 40);
        if (byte() == 0xFF) n = 300; // past the message buffer
        std::string s;
        // Zero is left out, so c_str() shows the whole text.
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(range(1, 127)));
        return s;
    }

    // An array of any class, shape and content.
    engine::Array array()
    {
        static const mxClassID classes[] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS,
                                            mxINT8_CLASS,   mxUINT32_CLASS, mxINT64_CLASS,  mxCHAR_CLASS,
                                            mxLOGICAL_CLASS};
        mxClassID cls = classes[byte() % (sizeof classes / sizeof classes[0])];
        // Char and logical arrays skip this draw and consume no byte for it.
        bool complex = cls != mxCHAR_CLASS && cls != mxLOGICAL_CLASS && byte() % 8 == 0;
        mwSize m = static_cast<mwSize>(range(0, 6)), n = static_cast<mwSize>(range(0, 3));
        engine::Array a(cls == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(m, n)
                                               : mxCreateNumericMatrix(m, n, cls, complex ? mxCOMPLEX : mxREAL));
        if (cls == mxDOUBLE_CLASS) {
            double *re = mxGetPr(a.get());
            for (mwSize i = 0; re && i < m * n; ++i) re[i] = number();
        } else if (auto *raw = static_cast<std::uint8_t *>(mxGetData(a.get()))) {
            // Must match the class's element size, as the loop below writes m * n * width bytes.
            std::size_t width = cls == mxINT64_CLASS ? 8 : cls == mxSINGLE_CLASS || cls == mxUINT32_CLASS ? 4
                              : cls == mxCHAR_CLASS ? 2 : 1;
            std::size_t bytes = m * n * width;
            for (std::size_t i = 0; i < bytes; ++i) raw[i] = byte();
        }
        return a;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Stops the run the way the fuzzer reports a finding.
[[noreturn]] inline void fail(const std::string &what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzz
