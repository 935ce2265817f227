// The reference paths: where the vehicle is to be at time t, with the first three derivatives the
// controller takes (it asks for the reference's jerk). Inline and chosen by a switch, so that the
// default figure costs at each evaluation about what the fixed one did, and gives the same bits:
// A sin(w t + 0) is A sin(w t), and the derivatives are the same products in the same order.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "reference_table.h"
#include "scenario.h"

namespace tracking {

// The reference's position and its first three derivatives, per axis.
struct Reference {
    std::array<double, 4> X, Y;
};

// A path made ready for its evaluations: the products of its parameters that every evaluation takes
// are formed once, in the order the expressions form them (so -A a a sin(x) is ((-A a) a) sin(x)
// either way: the same bits).
class ReferencePath {
public:
    explicit ReferencePath(const Path &p) : kind_(p.kind), table_(p.samples.get())
    {
        for (std::size_t i = 0; i < 2; ++i) {
            switch (kind_) {
            case PathKind::lissajous: {
                const double A = p.amplitude[i], w = p.frequency[i];
                c_[i] = {A, A * w, -A * w * w, -A * w * w * w, w, p.phase[i]};
                break;
            }
            case PathKind::line: {
                const double v = i == 0 ? p.speed * std::cos(p.heading) : p.speed * std::sin(p.heading);
                c_[i] = {p.start[i], v, 0, 0, 0, 0};
                break;
            }
            case PathKind::circle: {
                const double R = p.radius, w = p.rate;
                c_[i] = {p.centre[i], R, R * w, R * w * w, R * w * w * w, w};
                break;
            }
            case PathKind::table: break;
            }
        }
    }

    [[gnu::always_inline]] Reference at(double t) const
    {
        switch (kind_) {
        case PathKind::lissajous: {
            const Coefficients &x = c_[0], &y = c_[1];
            // Each sine and cosine once: code built without the compiler's own sin and cos (the
            // plain baseline, as the blocks are) would call each of them twice.
            const double a = x[4] * t + x[5], b = y[4] * t + y[5];
            const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
            return {{x[0] * sa, x[1] * ca, x[2] * sa, x[3] * ca}, {y[0] * sb, y[1] * cb, y[2] * sb, y[3] * cb}};
        }
        case PathKind::line:
            return {{c_[0][0] + c_[0][1] * t, c_[0][1], 0.0, 0.0}, {c_[1][0] + c_[1][1] * t, c_[1][1], 0.0, 0.0}};
        case PathKind::circle: {
            // X = cx + R cos(w t), Y = cy + R sin(w t).
            const Coefficients &k = c_[0];
            const double c = std::cos(k[5] * t), s = std::sin(k[5] * t);
            return {{k[0] + k[1] * c, -k[2] * s, -k[3] * c, k[4] * s}, {c_[1][0] + k[1] * s, k[2] * c, -k[3] * s, -k[4] * c}};
        }
        case PathKind::table: {
            // The run's times lie within the table's (validate() refuses a run that would leave it).
            Reference r;
            table_->at(t, r.X, r.Y);
            return r;
        }
        }
        return {};
    }

    // The position alone, for the rows and the error: for the figure, two sines, not the eight
    // trigonometric calls of its derivatives (the same expressions, so the same bits).
    void position(double t, double *X, double *Y) const
    {
        if (kind_ == PathKind::lissajous) {
            *X = c_[0][0] * std::sin(c_[0][4] * t + c_[0][5]);
            *Y = c_[1][0] * std::sin(c_[1][4] * t + c_[1][5]);
            return;
        }
        const Reference r = at(t);
        *X = r.X[0];
        *Y = r.Y[0];
    }

private:
    using Coefficients = std::array<double, 6>;
    PathKind kind_;
    const ReferenceTable *table_; // the table's samples, held by the scenario
    std::array<Coefficients, 2> c_{};
};

inline Reference reference(const Path &p, double t) { return ReferencePath(p).at(t); }

// The default figure of eight.
inline Reference reference(double t) { return reference(Path{}, t); }

} // namespace tracking
