// Numerical differentiation of a vector-valued function with respect to one parameter:
// forward differences (first order, one evaluation), centred differences (second order, two) and
// Richardson extrapolation of centred differences at h and h/2 (fourth order, four).
#pragma once

#include <cmath>

namespace em63 {

enum class DiffMethod { Forward = 1, Centred = 2, Richardson = 3 };

// Step for a parameter of typical size `scale`: about the cube, square and fifth root of the
// double precision for the three methods' truncation and rounding errors to balance.
inline double DiffStep(DiffMethod method, double scale) {
    switch (method) {
    case DiffMethod::Forward: return 1e-7 * scale;
    case DiffMethod::Centred: return 5e-6 * scale;
    case DiffMethod::Richardson: return 5e-4 * scale;
    }
    return 1e-7 * scale;
}

inline int DiffEvaluations(DiffMethod method) {
    return method == DiffMethod::Forward ? 1 : method == DiffMethod::Centred ? 2 : 4;
}

// d f / d p[j] into out[0..k). f(p, out) writes k values; f0 = f(p) (used by the forward method
// only); work holds 2k doubles. p[j] is restored. Returns the number of evaluations of f.
template <class F>
int DiffColumn(F&& f, double* p, int j, double h, DiffMethod method, const double* f0, int k,
               double* out, double* work) {
    const double pj = p[j];
    auto at = [&](double step, double* dst) {
        p[j] = pj + step;
        const double taken = p[j] - pj;  // the step actually represented
        f(p, dst);
        p[j] = pj;
        return taken;
    };
    if (method == DiffMethod::Forward) {
        const double s = at(h, out);
        for (int i = 0; i < k; ++i) out[i] = (out[i] - f0[i]) / s;
        return 1;
    }
    double* lo = work;
    const double s1 = at(h, out), s2 = at(-h, lo);
    for (int i = 0; i < k; ++i) out[i] = (out[i] - lo[i]) / (s1 - s2);
    if (method == DiffMethod::Centred) return 2;
    double* hi = work + k;
    const double s3 = at(0.5 * h, hi), s4 = at(-0.5 * h, lo);
    for (int i = 0; i < k; ++i) {
        const double half = (hi[i] - lo[i]) / (s3 - s4);
        out[i] = (4.0 * half - out[i]) / 3.0;
    }
    return 4;
}

}  // namespace em63
