// The reference paths: where the vehicle is to be at time t, with the first three derivatives the
// controller takes (it asks for the reference's jerk). Inline and chosen by a switch, so that the
// default figure costs at each evaluation what the fixed one did, and gives the same bits: A sin(w t
// + 0) is A sin(w t), and the derivatives are the same products in the same order.
#pragma once

#include <array>
#include <cmath>

#include "scenario.h"

namespace tracking {

// The reference's position and its first three derivatives, per axis.
struct Reference {
    std::array<double, 4> X, Y;
};

inline Reference reference(const Path &p, double t)
{
    switch (p.kind) {
    case PathKind::lissajous: {
        const double a = p.frequency[0], b = p.frequency[1], A = p.amplitude[0], B = p.amplitude[1];
        const double x = a * t + p.phase[0], y = b * t + p.phase[1];
        return {{A * std::sin(x), A * a * std::cos(x), -A * a * a * std::sin(x), -A * a * a * a * std::cos(x)},
                {B * std::sin(y), B * b * std::cos(y), -B * b * b * std::sin(y), -B * b * b * b * std::cos(y)}};
    }
    case PathKind::line: {
        const double vx = p.speed * std::cos(p.heading), vy = p.speed * std::sin(p.heading);
        return {{p.start[0] + vx * t, vx, 0.0, 0.0}, {p.start[1] + vy * t, vy, 0.0, 0.0}};
    }
    case PathKind::circle: {
        const double w = p.rate, R = p.radius, c = std::cos(w * t), s = std::sin(w * t);
        return {{p.centre[0] + R * c, -R * w * s, -R * w * w * c, R * w * w * w * s},
                {p.centre[1] + R * s, R * w * c, -R * w * w * s, -R * w * w * w * c}};
    }
    }
    return {};
}

// The position alone, for the rows and the error: for the figure, two sines, not the eight
// trigonometric calls of its derivatives (the same expressions, so the same bits).
inline void position(const Path &p, double t, double *X, double *Y)
{
    if (p.kind == PathKind::lissajous) {
        *X = p.amplitude[0] * std::sin(p.frequency[0] * t + p.phase[0]);
        *Y = p.amplitude[1] * std::sin(p.frequency[1] * t + p.phase[1]);
        return;
    }
    const Reference r = reference(p, t);
    *X = r.X[0];
    *Y = r.Y[0];
}

// The default figure of eight.
inline Reference reference(double t) { return reference(Path{}, t); }

} // namespace tracking
