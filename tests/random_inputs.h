// Seeded random inputs for the blocks, shared by the tests and the cross-build comparison.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace testing_support {

// n seeded random doubles for a block's inputs: a third raw bit patterns (NaNs, infinities and
// subnormals among them), a third of physical size (2^-10 to 2^7 in magnitude), a third of magnitudes
// 2^-100 to 2^73 (1e22 and a little beyond), and the special values first. Built from bits alone, so
// that every platform draws the same numbers.
inline std::vector<double> randomInputs(std::size_t n, std::uint64_t seed)
{
    std::vector<double> v = {0.0, -0.0, INFINITY, -INFINITY, NAN, 4.9e-324, 1.7976931348623157e308, 1e22, -1e22};
    std::mt19937_64 random(seed);
    auto spread = [&](int lowest, int highest) {
        const std::uint64_t b = random();
        const std::uint64_t exponent = static_cast<std::uint64_t>(1023 + lowest) + random() % static_cast<std::uint64_t>(highest - lowest + 1);
        return std::bit_cast<double>((b & 0x800FFFFFFFFFFFFFull) | (exponent << 52));
    };
    while (v.size() < n) {
        switch (v.size() % 3) {
        case 0: v.push_back(std::bit_cast<double>(static_cast<std::uint64_t>(random()))); break;
        case 1: v.push_back(spread(-10, 6)); break;
        default: v.push_back(spread(-100, 73)); break;
        }
    }
    v.resize(n);
    return v;
}

} // namespace testing_support
