// The forward model and the inversion against straightforward transcriptions of their algorithms
// (one reading at a time through ypr_rotate and xy_rect_coil; every model evaluation made
// afresh), bit for bit: the fast paths reuse fields between evaluations, work on blocks of
// readings and use wider vector instructions where the processor has them, and stored fit results
// depend on none of that changing a single bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "physics/em61_forward.h"
#include "physics/em_inversion.h"
#include "physics/rect_coil.h"
#include "physics/rotation.h"
#include "physics/rotation_matrix.h"

namespace {

using Constants = STRUCT_EM61CONSTANTS;

// For each reading the target is turned into the sensor's frame, the transmitter field there is
// summed and turned back, and each selected receiver's field is combined with it along the
// target's axes, weighted by b. q holds x, y, depth, the three b and three angles in degrees. An
// output whose flag is not set is never touched. Note the order yaw, roll, pitch of the arguments.
void reference_forward(int n, const double* x, const double* y, const double* z,
                       const int32_t* coil, const double* yaw, const double* roll,
                       const double* pitch, const double q[9], double* out1, double* out2,
                       int flags, const STRUCT_COILCONFIG& config, const Constants& k) {
    const double X = q[0], Y = q[1], D = q[2];
    // The second angle, q[7], goes in before the first, q[6]. The axes depend on the target alone,
    // so one matrix serves all readings.
    const odx_physics::Rotation axes = odx_physics::rotation_radians(
        odx_physics::radians(q[7]), odx_physics::radians(q[6]), odx_physics::radians(q[8]));
    // Projects v on target axis a, which is column a of the matrix. The terms are added in this
    // order because the comparison is of bits, and another order may round differently.
    auto along = [&](const double v[3], int a) {
        return v[0] * axes.m[0][a] + v[1] * axes.m[1][a] + v[2] * axes.m[2][a];
    };
    for (int i = 0; i < n; ++i) {
        double s[3];
        // Depth counts downwards and z upwards, so a target at depth 0.5 under a sensor at height
        // 0.3 lies at -0.5 - 0.3 = -0.8 from it. The flag false turns into the sensor's frame and
        // true, below, turns back.
        ypr_rotate(X - x[i], Y - y[i], -D - z[i], yaw[i], pitch[i], roll[i], false, s[0], s[1],
                   s[2]);
        double h[3] = {0.0, 0.0, 0.0};
        if (config.nCoils >= 1) {
            // A bad coil number gives not-a-number in the selected outputs and skips the reading
            // before the number can index the offset tables. Arrays of more than 32 coils are
            // refused in the same way.
            if (config.nCoils > 32 || coil[i] < 1 || coil[i] > config.nCoils) {
                if (flags & 1) out1[i] = NAN;
                if (flags & 2) out2[i] = NAN;
                continue;
            }
            for (int c = 0; c < config.nCoils; ++c) {
                // Offsets are stored by row, one row for each receiving coil. With 3 coils, coil 2
                // reads entries 3, 4 and 5, and the fields of all three transmitters are summed.
                const int j = (coil[i] - 1) * config.nCoils + c;
                double hx, hy, hz;
                xy_rect_coil(config.offsetX[j], config.offsetY[j], config.offsetZ[j], s[0], s[1],
                             s[2], k.txA, k.txB, hx, hy, hz);
                h[0] += hx;
                h[1] += hy;
                h[2] += hz;
            }
        } else {
            // Without an array there is a single transmitter at the sensor's origin, and coil[i]
            // is not looked at.
            xy_rect_coil(0.0, 0.0, 0.0, s[0], s[1], s[2], k.txA, k.txB, h[0], h[1], h[2]);
        }
        double t[3];
        ypr_rotate(h[0], h[1], h[2], yaw[i], pitch[i], roll[i], true, t[0], t[1], t[2]);
        // The receiver loop's field is computed as if it transmitted too; the signal is the sum
        // over the target's axes of b times both projected fields.
        auto receiver = [&](double height, double a, double b, double gain) {
            double f[3], w[3];
            xy_rect_coil(0.0, 0.0, height, s[0], s[1], s[2], a, b, f[0], f[1], f[2]);
            ypr_rotate(f[0], f[1], f[2], yaw[i], pitch[i], roll[i], true, w[0], w[1], w[2]);
            double sum = 0.0;
            for (int a3 = 0; a3 < 3; ++a3) {
                const double term = q[3 + a3] * along(w, a3) * along(t, a3);
                // The sum starts with the first term, not with 0.0 plus that term: 0.0 + (-0.0) is
                // +0.0, which would lose a sign bit that the comparison sees.
                sum = a3 == 0 ? term : sum + term;
            }
            return ODX_MU0 * k.current * gain * sum;
        };
        if (flags & 1) out1[i] = receiver(k.h1, k.r1A, k.r1B, k.gain1);
        if (flags & 2) out2[i] = receiver(k.h2, k.r2A, k.r2B, k.gain2);
    }
}

// One survey window: readings, data and everything the inversion writes.
struct Window {
    // The configuration is held by a unique_ptr, so a window can be moved but not copied.
    int n = 0;
    std::vector<double> x, y, z, yaw, pitch, roll;
    std::vector<int32_t> coil;
    std::unique_ptr<STRUCT_COILCONFIG> config = std::make_unique<STRUCT_COILCONFIG>();
    Constants k{};
};

// The presets are values that both fits start from, so an output written by only one of them shows
// up as a difference. obs1 and obs2 carry the data in and serve as work space, ending with the
// last model evaluated.
struct FitOutputs {
    int16_t status = -1;
    double params[9] = {}, control[2] = {}, chi2 = -9, coherence = -9;
    double errA[6] = {-9, -9, -9, -9, -9, -9}, errB[3] = {-9, -9, -9};
    std::vector<double> model, obs1, obs2;
};

// Sum of squared residuals over the degrees of freedom, added in index order with receiver 1's
// block before receiver 2's when both are used. dof must be positive; reference_fit leaves before
// calling this otherwise.
double misfit(const std::vector<double>& d, const std::vector<double>& m, int dof) {
    double sum = 0.0;
    for (size_t i = 0; i < d.size(); ++i) sum += (d[i] - m[i]) * (d[i] - m[i]);
    return sum / dof;
}

// The inversion step by step, with a fresh model evaluation for every parameter vector.
int16_t reference_fit(const Window& w, bool depthFitted, double fixedDepth, int flags,
                      FitOutputs& o) {
    // This is a Levenberg-Marquardt fit: a finite-difference Jacobian, normal equations scaled to
    // a unit diagonal, and a damping lambda that grows until a step lowers the misfit or 31 trials
    // have failed.
    const int n = w.n, p = depthFitted ? 9 : 8;
    const size_t P = static_cast<size_t>(p);
    const int ndata = ((flags & 1) ? n : 0) + ((flags & 2) ? n : 0), dof = ndata - p;
    if (dof <= 0) return ODX_EMFIT_TOO_FEW_DATA;
    // The data are copied out first because each model evaluation below overwrites obs1 and obs2.
    std::vector<double> d;
    if (flags & 1) d.insert(d.end(), o.obs1.begin(), o.obs1.end());
    if (flags & 2) d.insert(d.end(), o.obs2.begin(), o.obs2.end());
    // Readings that cannot be fitted: a value that is not finite, a coil outside the array, or
    // data that are all one value.
    for (int i = 0; i < n; ++i) {
        for (double v : {w.x[size_t(i)], w.y[size_t(i)], w.z[size_t(i)], w.yaw[size_t(i)],
                         w.pitch[size_t(i)], w.roll[size_t(i)]})
            if (!std::isfinite(v)) return ODX_EMFIT_TOO_FEW_DATA;
        if (w.config->nCoils >= 1 && (w.config->nCoils > 32 || w.coil[size_t(i)] < 1 ||
                                      w.coil[size_t(i)] > w.config->nCoils))
            return ODX_EMFIT_TOO_FEW_DATA;
    }
    for (double v : d)
        if (!std::isfinite(v)) return ODX_EMFIT_TOO_FEW_DATA;
    // This comes after the check for finite values, since not-a-number has no place in an
    // ordering. d cannot be empty here: dof > 0 means more data than parameters.
    if (*std::min_element(d.begin(), d.end()) == *std::max_element(d.begin(), d.end()))
        return ODX_EMFIT_TOO_FEW_DATA;
    // Expands the packed parameters to nine, putting in the fixed depth where needed, and returns
    // the selected receivers' blocks joined in the layout of d. absoluteB is set for trial steps
    // only; the Jacobian and the model at the current parameters use b with its sign.
    auto evaluate = [&](const double* q, bool absoluteB) {
        double full[9];
        int at = 0;
        full[0] = q[at++];
        full[1] = q[at++];
        full[2] = depthFitted ? q[at++] : fixedDepth;
        for (int i = 3; i < 9; ++i, ++at) full[i] = (absoluteB && i < 6) ? std::fabs(q[at]) : q[at];
        reference_forward(n, w.x.data(), w.y.data(), w.z.data(), w.coil.data(), w.yaw.data(),
                          w.roll.data(), w.pitch.data(), full, o.obs1.data(), o.obs2.data(), flags,
                          *w.config, w.k);
        std::vector<double> m;
        if (flags & 1) m.insert(m.end(), o.obs1.begin(), o.obs1.end());
        if (flags & 2) m.insert(m.end(), o.obs2.begin(), o.obs2.end());
        return m;
    };
    // The sum of absolute data sets the scale of the misfit below which the fit counts as exact.
    double dataScale = 0.0;
    for (double v : d) dataScale += std::fabs(v);
    double* params = o.params;
    std::vector<double> M, err(P, 0.0);
    double lambda = 0.001;
    int16_t status = 0;
    // No iteration is allowed, so the start model is reported and the errors stay 0. Written as a
    // negation, the test also takes a limit that is not a number this way.
    if (!(o.control[0] > 1)) {
        M = evaluate(params, false);
        o.chi2 = misfit(d, M, dof);
        status = 3;
    }
    // Status 0 means converged and also keeps the loop running, so a break that leaves it at 0 is
    // the converged exit.
    for (int iteration = 1; status == 0;) {
        M = evaluate(params, false);
        std::vector<std::vector<double>> J(P);
        for (int k = 0; k < p; ++k) {
            double q[9];
            std::copy(params, params + p, q);
            // The step is 2^-26 of the parameter, about 7.5e-8 for a value of 5. A parameter of 0
            // would give a step of 0 and a division by it, so it takes 2^-26 itself.
            double h = std::fabs(params[k]) * 1.4901161193847656e-8;
            if (h == 0.0) h = 1.4901161193847656e-8;
            q[k] += h;
            const std::vector<double> mk = evaluate(q, false);
            for (int i = 0; i < ndata; ++i)
                J[size_t(k)].push_back((mk[size_t(i)] - M[size_t(i)]) / h);
        }
        std::vector<std::vector<double>> A(P, std::vector<double>(P)), C = A, B = A;
        std::vector<double> g(P), s(P);
        // Builds A from the products of the Jacobian's rows, one row per parameter, and g from
        // their products with the residuals. Each sum runs over the data in index order so that
        // its rounding is defined.
        for (size_t j = 0; j < P; ++j) {
            for (size_t k = 0; k < P; ++k) {
                double sum = 0.0;
                for (size_t i = 0; i < size_t(ndata); ++i) sum += J[j][i] * J[k][i];
                A[j][k] = sum;
            }
            double sum = 0.0;
            for (size_t i = 0; i < size_t(ndata); ++i) sum += J[j][i] * (d[i] - M[i]);
            g[j] = sum;
        }
        // These errors ignore the coupling between parameters. They are what is reported if the
        // fit stops before a step or fails; a parameter without influence on the data gets 0.
        for (size_t k = 0; k < P; ++k) s[k] = A[k][k] > 0.0 ? std::sqrt(1.0 / A[k][k]) : 0.0;
        err = s;
        const double chi2Old = misfit(d, M, dof);
        o.chi2 = chi2Old;
        // With a data sum of 1000 and 89 degrees of freedom the threshold is about 1.1e-6. A
        // misfit of zero ends here too, so the relative change further down does not divide by it.
        if (dataScale * 1e-7 / dof > chi2Old) break;
        // Dividing A by these products gives a matrix with ones on its diagonal, so one lambda
        // damps parameters of very different size alike.
        for (size_t j = 0; j < P; ++j)
            for (size_t k = 0; k < P; ++k) C[j][k] = std::sqrt(A[j][j]) * std::sqrt(A[k][k]);
        // Kept so that a failed iteration can hand back the model that belongs to the unchanged
        // parameters.
        const std::vector<double> previous = M;
        double chi2New = 0.0, t[9];
        for (int counter = 1;; ++counter) {
            for (size_t j = 0; j < P; ++j) {
                // A parameter without influence gives zeros in its row and column; lambda on the
                // diagonal still keeps the matrix invertible.
                for (size_t k = 0; k < P; ++k) B[j][k] = C[j][k] != 0.0 ? A[j][k] / C[j][k] : 0.0;
                B[j][j] += lambda;
            }
            InvertMatrix(p, B);
            for (size_t j = 0; j < P; ++j) {
                // Dividing by C again undoes the scaling. For one parameter with A = 4, g = 8 and
                // lambda = 0.001 the step is (1 / 1.001) / 4 * 8, about 1.998. Where C is at or
                // below 1e-11 the entry adds nothing.
                double step = 0.0;
                for (size_t k = 0; k < P; ++k)
                    step += (std::fabs(C[j][k]) > 1e-11 ? B[j][k] / C[j][k] : 0.0) * g[k];
                t[j] = params[j] + step;
            }
            // psi is the last parameter whether the depth is fitted or not. A value of exactly 360
            // stays 360, so the range is closed at both ends.
            double& psi = t[p - 1];
            while (psi < 0.0) psi += 360.0;
            if (psi > 360.0) psi -= 360.0 * std::trunc(psi * 0.002777777777777778);
            // The trial is evaluated with |b| while t keeps the signs; they are dropped when the
            // step is accepted.
            M = evaluate(t, true);
            chi2New = misfit(d, M, dof);
            o.chi2 = chi2New;
            // The errors come from the inverse of the damped matrix, so they depend on the lambda
            // of this trial.
            for (size_t k = 0; k < P; ++k)
                err[k] = A[k][k] != 0.0 ? std::sqrt(B[k][k] / A[k][k]) : 0.0;
            // A misfit that is not a number never accepts the step.
            const bool worse = !(chi2New <= chi2Old);
            if (counter > 30 && worse) {
                // Gives up on the 31st failed trial and restores model, errors and misfit to match
                // params, which no trial has changed. obs1 and obs2 are not restored and hold the
                // last trial's model.
                M = previous;
                err = s;
                o.chi2 = chi2Old;
                status = 2;
                break;
            }
            // A rejected trial raises lambda tenfold; an accepted one multiplies by 10 and then
            // 0.01, a net tenth. From 0.001, one rejection and one acceptance lead 0.01, 0.1,
            // 0.001. The two multiplications stay separate because one by 0.1 may round
            // differently.
            lambda *= 10.0;
            if (worse) continue;
            lambda *= 0.01;
            const int b0 = depthFitted ? 3 : 2;
            for (int k = 0; k < p; ++k)
                params[k] = (k >= b0 && k < b0 + 3) ? std::fabs(t[k]) : t[k];
            break;
        }
        // With a control value of 1e-4, a fall from 100 to 99.995 is a change of 5e-5 and ends the
        // fit. This is tested before the limit, so a last permitted step that converges counts as
        // converged.
        if (status != 0 || (chi2Old - chi2New) / chi2Old < o.control[1]) break;
        // A limit of 3 allows two iterations: the count goes from 1 to 2, which continues, then to
        // 3, which stops.
        if (!(++iteration < o.control[0])) status = 3;
    }
    // M belongs to the reported parameters on every path that gets here, so the coherence does
    // too. Squaring drops the sign of the correlation.
    const double r = Correlate(d, M);
    o.coherence = r * r;
    // Picks position and angle errors out of the packed order; b has its own array. With a fixed
    // depth only five are written and errA[5] keeps its preset.
    const int a[6] = {0, 1, 2, 6, 7, 8}, af[5] = {0, 1, 5, 6, 7};
    for (int i = 0; i < p - 3; ++i) o.errA[i] = err[size_t(depthFitted ? a[i] : af[i])];
    for (int i = 0; i < 3; ++i) o.errB[i] = err[size_t((depthFitted ? 3 : 2) + i)];
    // Only the selected receivers' values are copied; the rest of the model array keeps its
    // preset.
    std::copy(M.begin(), M.end(), o.model.begin());
    return status;
}

// Equal to the last bit; not-a-number matches any not-a-number.
bool same(double a, double b) {
    // The bits are compared because == would take 0.0 and -0.0 as equal.
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Counts on after the third difference without reporting it, which keeps a wholly wrong array from
// flooding the output.
void expect_same(const double* a, const double* b, size_t n, const char* what, int c) {
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i)
        if (!same(a[i], b[i]) && bad++ < 3)
            ADD_FAILURE() << what << "[" << i << "] of case " << c << ": " << a[i] << " vs "
                          << b[i];
}

// Varied windows: single sensors level or tilted, towed arrays of 1 to 5 coils (one reading with a
// coil number outside the array), every coil size, sizes around the block lengths of the fast path.
Window make_window(int c, std::mt19937_64& rng) {
    // All windows of a test draw from one generator, so adding, removing or reordering a draw
    // changes every later case.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto uni = [&](double a, double b) { return a + (b - a) * u(rng); };
    Window w;
    const int sizes[] = {1, 3, 10, 31, 64, 65, 129, 200, 333};
    w.n = sizes[c % 9];
    std::memset(w.config.get(), 0, sizeof(STRUCT_COILCONFIG));
    // Odd cases are arrays and c % 4 decides on tilt, while the size follows c % 9. Over 36 cases
    // each of the nine sizes thus meets single and array, level and tilted, once each.
    const bool array = c % 2 == 1;
    const int nc = array ? 1 + c % 5 : 0;
    w.config->nCoils = nc;
    for (int i = 0; i < nc; ++i)
        for (int k = 0; k < nc; ++k) {
            // Row i holds the offsets of coil k relative to coil i, in the layout the forward
            // model reads. They vanish for k = i.
            w.config->offsetX[i * nc + k] = (k - i) * uni(0.3, 0.7);
            w.config->offsetY[i * nc + k] = (k - i) * uni(-0.1, 0.1);
            w.config->offsetZ[i * nc + k] = (k - i) * uni(-0.02, 0.02);
        }
    w.k = EM61Constants(int32_t(c % 3), array);
    const bool tilted = c % 4 >= 2;
    for (int i = 0; i < w.n; ++i) {
        w.x.push_back(uni(-1.8, 1.8));
        w.y.push_back(uni(-1.8, 1.8));
        w.z.push_back(uni(0.2, 0.45));
        // Attitudes repeat in runs, as along a line.
        w.yaw.push_back(tilted ? (i % 3 && i ? w.yaw.back() : uni(-180, 360)) : 0.0);
        w.pitch.push_back(tilted ? uni(-8, 8) : 0.0);
        w.roll.push_back(tilted && i % 2 ? uni(-8, 8) : 0.0);
        w.coil.push_back(nc >= 1 ? 1 + i % nc : 0);
    }
    // Gives the middle reading a coil number one past the last. The inversion test repeats this
    // condition to find such windows, so the two must change together.
    if (nc >= 2 && w.n > 20) w.coil[size_t(w.n / 2)] = nc + 1;
    return w;
}

// Runs `check` with each instruction set the processor has: AVX-512, AVX2 and baseline x86-64.
template <class F>
void with_each_instruction_set(F check) {
    using odx_physics::Instructions;
    // Sets the processor lacks are skipped. The limit is a global setting, so the former one is
    // put back after the check; otherwise later code would run restricted.
    for (Instructions set : {Instructions::AVX512, Instructions::AVX2, Instructions::Baseline}) {
        if (!odx_physics::ProcessorRuns(set)) continue;
        SCOPED_TRACE(odx_physics::InstructionsName(set));
        const Instructions before = odx_physics::LimitInstructions(set);
        ASSERT_EQ(odx_physics::InstructionsInUse(), set);
        check();
        odx_physics::LimitInstructions(before);
    }
}

TEST(FastPaths, ForwardModelIsTheStraightforwardOneBitForBit) {
    with_each_instruction_set([] {
        // Seeded inside the function, so every instruction set gets the same cases.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int c = 0; c < 36; ++c) {
            Window w = make_window(c, rng);
            // The second b ranges from -2 to 3, so negative values are covered. A braced list is
            // evaluated from left to right, which fixes the order of the draws.
            const double q[9] = {u(rng) - 0.5,      u(rng) - 0.5,       0.2 + u(rng),
                                 10 * u(rng),       -2 + 5 * u(rng),    3 * u(rng),
                                 180 * u(rng) - 90, 360 * u(rng) - 180, 360 * u(rng)};
            for (int flags : {1, 2, 3}) {
                // The reference arrays start as copies of the presets, so an output whose flag is
                // not set must stay untouched in both to compare equal.
                std::vector<double> o1(size_t(w.n), -1), o2(size_t(w.n), -2), r1 = o1, r2 = o2;
                em61half_xy_natural(w.n, w.x.data(), w.y.data(), w.z.data(), w.coil.data(),
                                    w.yaw.data(), w.roll.data(), w.pitch.data(), q[0], q[1], q[2],
                                    q[3], q[4], q[5], q[6], q[7], q[8], o1.data(), o2.data(), flags,
                                    *w.config, w.k.txA, w.k.txB, w.k.r1A, w.k.r1B, w.k.r2A, w.k.r2B,
                                    w.k.current, w.k.gain1, w.k.gain2, w.k.h1, w.k.h2);
                reference_forward(w.n, w.x.data(), w.y.data(), w.z.data(), w.coil.data(),
                                  w.yaw.data(), w.roll.data(), w.pitch.data(), q, r1.data(),
                                  r2.data(), flags, *w.config, w.k);
                expect_same(o1.data(), r1.data(), o1.size(), "out1", c);
                expect_same(o2.data(), r2.data(), o2.size(), "out2", c);
            }
        }
    });
}

// Every exit of the inversion, with what it writes on each: converged from a distant start (with
// noise, depth fitted or fixed, one receiver or both), the iteration limit, no iteration at all,
// and a failure (a start model with a negative polarizability whose own data are fitted).
TEST(FastPaths, InversionIsTheStraightforwardOneBitForBit) {
    with_each_instruction_set([] {
        std::mt19937_64 rng(12);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 1.0);
        // Indexed by status, 0 to 4.
        int statuses[5] = {0, 0, 0, 0, 0};
        for (int c = 0; c < 36; ++c) {
            Window w = make_window(c, rng);
            double truth[9] = {0.4 * u(rng) - 0.2, 0.4 * u(rng) - 0.2, 0.3 + 0.5 * u(rng),
                               2 + 8 * u(rng),     0.5 + 3 * u(rng),   0.2 + u(rng),
                               90 * u(rng),        180 * u(rng),       360 * u(rng)};
            const bool fail = c % 9 == 4;
            // Only the third b turns negative. Trials use |b|, so they cannot reach the model that
            // made the data.
            if (fail) truth[5] = -truth[5];
            std::vector<double> d1(size_t(w.n)), d2(size_t(w.n));
            reference_forward(w.n, w.x.data(), w.y.data(), w.z.data(), w.coil.data(), w.yaw.data(),
                              w.roll.data(), w.pitch.data(), truth, d1.data(), d2.data(), 3,
                              *w.config, w.k);
            // The failing cases need a little noise: with none, the start would fit exactly and
            // end as converged.
            const double sigma = fail ? 0.02 : (c % 3) * 0.5;  // mV
            for (int i = 0; i < w.n; ++i) {
                d1[size_t(i)] += sigma * noise(rng);
                d2[size_t(i)] += sigma * noise(rng);
            }
            const bool fitted = c % 5 != 2;
            const int flags = c % 6 == 5 ? 1 : (c % 6 == 4 ? 2 : 3);
            // A fixed depth is set to the true one; the start then has its depth entry removed.
            const double fixedDepth = fitted ? GS_R8DM : truth[2];
            double start[9] = {truth[0] + 0.1, truth[1] - 0.1, 0.35, 5, 1.2, 1, 45, 45, 45};
            if (fail) std::copy(truth, truth + 9, start);
            // Both fits from the same start on the data d1, d2; the inversion's status.
            auto fit_and_compare = [&]() -> int16_t {
                FitOutputs mine, ref;
                // Both sides get identical inputs and presets, including params[8], which stays 0
                // when only eight parameters are packed.
                for (FitOutputs* o : {&mine, &ref}) {
                    int p = 0;
                    for (int i = 0; i < 9; ++i)
                        if (fitted || i != 2) o->params[p++] = start[i];
                    // The limits stand for no iteration, at most two, and enough to converge or
                    // fail.
                    o->control[0] = c % 7 == 3 ? 1.0 : (c % 7 == 6 ? 3.0 : 100.0);
                    o->control[1] = 1e-4;
                    o->model.assign(2 * size_t(w.n), -9);
                    o->obs1 = d1;
                    o->obs2 = d2;
                }
                const auto& k = w.k;
                // This call takes pitch before roll, while the forward functions take roll before
                // pitch.
                mine.status = emhalffit_xy(
                    w.n, fitted ? 1 : 0, w.x.data(), w.y.data(), w.z.data(), mine.obs1.data(),
                    mine.obs2.data(), w.coil.data(), w.yaw.data(), w.pitch.data(), w.roll.data(),
                    mine.params, mine.control, mine.chi2, mine.errA, mine.errB, mine.model.data(),
                    mine.coherence, flags, *w.config, k.txA, k.txB, k.r1A, k.r1B, k.r2A, k.r2B,
                    k.current, k.gain1, k.gain2, k.h1, k.h2, fixedDepth);
                ref.status = reference_fit(w, fitted, fixedDepth, flags, ref);
                ++statuses[ref.status];
                EXPECT_EQ(mine.status, ref.status) << "case " << c;
                expect_same(mine.params, ref.params, 9, "params", c);
                expect_same(&mine.chi2, &ref.chi2, 1, "chi2", c);
                expect_same(&mine.coherence, &ref.coherence, 1, "coherence", c);
                expect_same(mine.errA, ref.errA, 6, "errA", c);
                expect_same(mine.errB, ref.errB, 3, "errB", c);
                expect_same(mine.model.data(), ref.model.data(), mine.model.size(), "model", c);
                // The observation arrays are outputs as well: both sides must leave the same last
                // model in them, or the untouched data on an early exit.
                expect_same(mine.obs1.data(), ref.obs1.data(), mine.obs1.size(), "obs1", c);
                expect_same(mine.obs2.data(), ref.obs2.data(), mine.obs2.size(), "obs2", c);
                return mine.status;
            };
            // A window with a coil outside its array cannot be fitted; it is fitted again with
            // that reading's coil set right.
            const int16_t status = fit_and_compare();
            if (w.config->nCoils >= 2 && w.n > 20) {
                EXPECT_EQ(status, ODX_EMFIT_TOO_FEW_DATA) << "case " << c;
                const size_t odd = size_t(w.n / 2);
                w.coil[odd] = 1;
                // The reading's data were not-a-number because of its coil, so they are computed
                // again for this one reading, without noise.
                reference_forward(1, &w.x[odd], &w.y[odd], &w.z[odd], &w.coil[odd], &w.yaw[odd],
                                  &w.roll[odd], &w.pitch[odd], truth, &d1[odd], &d2[odd], 3,
                                  *w.config, w.k);
                EXPECT_NE(fit_and_compare(), ODX_EMFIT_TOO_FEW_DATA) << "case " << c;
            }
        }
        // The cases reach every exit.
        for (int s : {0, 2, 3, 4}) EXPECT_GT(statuses[s], 0) << "status " << s;
    });
}

}  // namespace
