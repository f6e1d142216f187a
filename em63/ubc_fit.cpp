#include "em63/ubc_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "em63/anomaly.h"
#include "em63/body_model.h"
#include "em63/damped_lsq.h"
#include "em63/decay.h"
#include "em63/em63_api.h"
#include "em63/gates.h"
#include "em63/polarization.h"
#include "em63/sensor.h"

namespace em63 {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr double kStartTolerance = 1e-3;   // relative change of misfit ending a start model
constexpr double kFinalTolerance = 1e-9;   // ... ending the final model
constexpr double kExactFit = 1e-16;        // misfit per datum treated as an exact fit
constexpr int kGeo = 5;                    // X, Y, Depth, dip, azimuth
constexpr int kAxial = 5, kTransverse = 9;  // first parameter of each law
// Start models come in pairs per ranked axis: at its best depth and twice as deep (a steep rod
// slightly off the anomaly's centre looks like a shallower body there); after all nine axes the
// sequence repeats at other depths.
constexpr double kDeepStart = 2.0;
constexpr double kRoundDepth[3] = {1.0, 0.6, 1.5};
constexpr int kLawsFirst = 10;  // iterations of a start model's laws alone before its full fit

// The damped least-squares problem of the 13 parameters. Gate values are bilinear in the reading
// couplings (a1, a2) and the gate polarizations (L1, L2): the derivatives are taken numerically,
// by the chosen method, of the couplings for the five geometric parameters (orientation does not
// move the fields, so only location recomputes them) and of the laws for their eight parameters;
// the Jacobian is never formed datum by datum (Assemble).
class UbcProblem final : public LsqProblem {
public:
    // w: the weight 1 / sd^2 of every datum.
    UbcProblem(const GateData& d, const double* t, std::vector<double> w, DiffMethod m)
        : d_(d), t_(t), method_(m), n_(size_t(d.n)), G_(size_t(d.gates)), w_(std::move(w)),
          base_(n_), pert_(n_), a12_(2 * n_), dA_(kGeo * 2 * n_), work_(4 * n_), l1_(G_), l2_(G_),
          dL_(8 * G_), r_(n_ * G_) {}
    int Size() const override { return kUbcParams; }
    size_t Data() const { return n_ * G_; }

    double Misfit(const double* p) override {
        ++evaluations;
        if (!Base(p)) return NAN;
        return Chi2(nullptr);
    }

    bool Normal(const double* p, double* H, double* g) override {
        ++evaluations;
        if (!Base(p)) return false;
        Chi2(r_.data());
        // Couplings' derivatives: location moves the fields, orientation only the axis.
        double geo[kGeo] = {p[0], p[1], p[2], p[3], p[4]};
        auto moved = [&](const double* q, double* out) {
            Fields(q, pert_.data());
            Couplings(pert_.data(), q, out, out + n_);
        };
        auto turned = [&](const double* q, double* out) { Couplings(base_.data(), q, out, out + n_); };
        const double scale[kGeo] = {1.0, 1.0, 1.0, 1.0, 1.0};  // metres, radians
        std::fill(dA_.begin(), dA_.end(), 0.0);
        for (int k = 0; k < kGeo && !holdGeometry_; ++k) {
            double* col = dA_.data() + size_t(k) * 2 * n_;
            const double h = DiffStep(method_, scale[k]);
            evaluations += k < 3 ? DiffColumn(moved, geo, k, h, method_, a12_.data(), int(2 * n_), col, work_.data())
                                 : DiffColumn(turned, geo, k, h, method_, a12_.data(), int(2 * n_), col, work_.data());
        }
        // The laws' derivatives.
        for (int law = 0; law < 2; ++law) {
            double q[kDecayParams];
            std::copy(p + kAxial + 4 * law, p + kAxial + 4 * law + 4, q);
            auto curve = [&](const double* qq, double* out) { DecayCurve(qq, t_, int(G_), out); };
            const double* f0 = law == 0 ? l1_.data() : l2_.data();
            for (int j = 0; j < kDecayParams; ++j)
                evaluations += DiffColumn(curve, q, j, DiffStep(method_, kDecayParamScale[j]), method_,
                                          f0, int(G_), dL_.data() + size_t(4 * law + j) * G_, work_.data());
        }
        Assemble(H, g);
        if (holdGeometry_)  // no step for the geometric parameters
            for (int k = 0; k < kGeo; ++k) {
                for (int c = 0; c < kUbcParams; ++c) H[k * kUbcParams + c] = H[c * kUbcParams + k] = 0.0;
                H[k * kUbcParams + k] = 1.0;
                g[k] = 0.0;
            }
        return true;
    }

    // Holds location and orientation: the steps change the decay laws only.
    void HoldGeometry(bool hold) { holdGeometry_ = hold; }

    // Fields of every reading at the body at q[0..2] (X, Y, Depth).
    void Fields(const double* q, CoilFields* out) const {
        SensorFields(kEM63Sensor, d_.x, d_.y, d_.z, d_.n, {q[0], q[1], -q[2]}, out);
    }
    // Couplings a1, a2 of every reading for the axis of q[3], q[4] (dip, azimuth, radians).
    void Couplings(const CoilFields* f, const double* q, double* a1, double* a2) const {
        const double cd = std::cos(q[3]);
        const Vec3 u = {std::sin(q[4]) * cd, std::cos(q[4]) * cd, -std::sin(q[3])};
        for (size_t i = 0; i < n_; ++i) {
            const Coupling c = Couple(f[i], u);
            a1[i] = c.axial;
            a2[i] = c.transverse;
        }
    }
    const double* Weights() const { return w_.data(); }

private:
    // Couplings and laws at p into a12_, l1_, l2_; false when not finite.
    bool Base(const double* p) {
        Fields(p, base_.data());
        Couplings(base_.data(), p, a12_.data(), a12_.data() + n_);
        DecayCurve(p + kAxial, t_, int(G_), l1_.data());
        DecayCurve(p + kTransverse, t_, int(G_), l2_.data());
        for (size_t i = 0; i < 2 * n_; ++i)
            if (!std::isfinite(a12_[i])) return false;
        for (size_t g = 0; g < G_; ++g)
            if (!std::isfinite(l1_[g]) || !std::isfinite(l2_[g])) return false;
        return true;
    }

    // Weighted misfit of the base model; the residuals data - model into r when given.
    double Chi2(double* r) const {
        const double *a1 = a12_.data(), *a2 = a12_.data() + n_;
        double chi2 = 0.0;
        for (size_t i = 0; i < n_; ++i) {
            const double* di = d_.data + i * G_;
            const double* wi = w_.data() + i * G_;
            for (size_t g = 0; g < G_; ++g) {
                const double res = di[g] - (a1[i] * l1_[g] + a2[i] * l2_[g]);
                if (r) r[i * G_ + g] = res;
                chi2 += wi[g] * res * res;
            }
        }
        return chi2;
    }

    // J'WJ and J'W r. Column c of J, at datum (i, g), is a sum of one or two products of a reading
    // factor R (a coupling or a coupling's derivative) and a gate factor B (a law or a law's
    // derivative): geometric columns dA1_i L1_g + dA2_i L2_g, axial-law columns a1_i dL1_g,
    // transverse-law columns a2_i dL2_g. So per reading the gate sums M_i = sum_g w_ig B B' (10 x 10)
    // and q_i = sum_g w_ig B r_ig are formed once and combined with the reading factors.
    void Assemble(double* H, double* g) {
        constexpr int kB = 10;
        // Gate factors: L1, L2, the four derivatives of L1, those of L2.
        const double* B[kB] = {l1_.data(), l2_.data()};
        for (int j = 0; j < 8; ++j) B[2 + j] = dL_.data() + size_t(j) * G_;
        std::fill(H, H + kUbcParams * kUbcParams, 0.0);
        std::fill(g, g + kUbcParams, 0.0);
        // Gate-major tables: the 55 products B_a B_b (a <= b) and the factors themselves, so that
        // the sums over gates run over contiguous rows (and vectorise).
        // Stored 8 to a chunk (the pairs padded to 56, the factors to 16), so that each chunk's
        // sums stay in registers while the gates stream past.
        constexpr int kChunk = 8, kPairStride = 56, kBStride = 16;  // 55 pairs, 10 factors
        int pair[kB][kB];
        for (int a = 0, p = 0; a < kB; ++a)
            for (int b = a; b < kB; ++b, ++p) pair[a][b] = pair[b][a] = p;
        std::vector<double> C(G_ * kPairStride, 0.0), Bt(G_ * kBStride, 0.0);
        for (size_t k = 0; k < G_; ++k)
            for (int a = 0; a < kB; ++a) {
                Bt[k * kBStride + size_t(a)] = B[a][k];
                for (int b = a; b < kB; ++b) C[k * kPairStride + size_t(pair[a][b])] = B[a][k] * B[b][k];
            }
        for (size_t i = 0; i < n_; ++i) {
            const double* wi = w_.data() + i * G_;
            const double* ri = r_.data() + i * G_;
            double Mp[kPairStride], q[kBStride], M[kB][kB];
            auto sums = [&](const double* table, int stride, int width, bool residual, double* out) {
                for (int p0 = 0; p0 < width; p0 += kChunk) {
                    double acc[kChunk] = {};
                    for (size_t k = 0; k < G_; ++k) {
                        const double w = residual ? wi[k] * ri[k] : wi[k];
                        const double* t = table + k * size_t(stride) + size_t(p0);
                        for (int u = 0; u < kChunk; ++u) acc[u] += w * t[u];
                    }
                    std::copy(acc, acc + kChunk, out + p0);
                }
            };
            sums(C.data(), kPairStride, kPairStride, false, Mp);
            sums(Bt.data(), kBStride, kBStride, true, q);
            for (int a = 0; a < kB; ++a)
                for (int b = 0; b < kB; ++b) M[a][b] = Mp[pair[a][b]];
            // The columns' terms written out: geometric k = dA1_k B0 + dA2_k B1, axial law j =
            // a1 B(2+j), transverse law j = a2 B(6+j).
            double r1[kGeo], r2[kGeo];
            for (int k = 0; k < kGeo; ++k) {
                r1[k] = dA_[size_t(k) * 2 * n_ + i];
                r2[k] = dA_[size_t(k) * 2 * n_ + n_ + i];
            }
            const double c[8] = {a12_[i], a12_[i], a12_[i], a12_[i],
                                 a12_[n_ + i], a12_[n_ + i], a12_[n_ + i], a12_[n_ + i]};
            for (int k = 0; k < kGeo; ++k) {
                g[k] += r1[k] * q[0] + r2[k] * q[1];
                const double u = r1[k] * M[0][0] + r2[k] * M[1][0], v = r1[k] * M[0][1] + r2[k] * M[1][1];
                for (int l = 0; l <= k; ++l) H[k * kUbcParams + l] += u * r1[l] + v * r2[l];
                for (int j = 0; j < 8; ++j)
                    H[(kAxial + j) * kUbcParams + k] += c[j] * (r1[k] * M[0][2 + j] + r2[k] * M[1][2 + j]);
            }
            for (int j = 0; j < 8; ++j) {
                g[kAxial + j] += c[j] * q[2 + j];
                for (int l = 0; l <= j; ++l) H[(kAxial + j) * kUbcParams + kAxial + l] += c[j] * c[l] * M[2 + j][2 + l];
            }
        }
        for (int c = 0; c < kUbcParams; ++c)
            for (int e = 0; e < c; ++e) H[e * kUbcParams + c] = H[c * kUbcParams + e];
    }

    const GateData& d_;
    const double* t_;
    DiffMethod method_;
    size_t n_, G_;
    std::vector<double> w_;
    std::vector<CoilFields> base_, pert_;
    std::vector<double> a12_, dA_, work_, l1_, l2_, dL_, r_;
    bool holdGeometry_ = false;
};

struct Box {
    double lower[kUbcParams], upper[kUbcParams], step[kUbcParams];
};

Box MakeBox(const GateData& d) {
    Box b;
    const Region r = SearchRegion(d);
    const double geoLo[kGeo] = {r.xMin, r.yMin, r.depthMin, -kInf, -kInf};
    const double geoHi[kGeo] = {r.xMax, r.yMax, r.depthMax, kInf, kInf};
    const double geoStep[kGeo] = {0.5, 0.5, 0.3, 0.5, 0.5};
    for (int k = 0; k < kGeo; ++k) b.lower[k] = geoLo[k], b.upper[k] = geoHi[k], b.step[k] = geoStep[k];
    DecayParamBounds(b.lower + kAxial, b.upper + kAxial, b.step + kAxial);
    DecayParamBounds(b.lower + kTransverse, b.upper + kTransverse, b.step + kTransverse);
    return b;
}

// Amplitude k of gate values k c_i L_g fitting the data best with the weights w.
double BestAmplitude(const GateData& d, const double* w, const double* c, const double* L) {
    const size_t G = size_t(d.gates);
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < size_t(d.n); ++i) {
        double sdl = 0.0, sll = 0.0;
        for (size_t g = 0; g < G; ++g) {
            sdl += w[i * G + g] * d.data[i * G + g] * L[g];
            sll += w[i * G + g] * L[g] * L[g];
        }
        num += c[i] * sdl;
        den += c[i] * c[i] * sll;
    }
    return den > 0.0 ? num / den : 0.0;
}

std::vector<UbcModel> StartModels(const GateData& d, const UbcSettings& s, const Envelope& e,
                                  UbcProblem& problem, const Box& box) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    const double* t = GateTimes(d.gates);
    double cx = 0.0, cy = 0.0;
    std::vector<double> stack(G);
    AnomalyCentre(d, e, &cx, &cy, stack.data());
    // Decay shape: a law fitted to the summed curve of the strong readings.
    double shape[kDecayParams] = {0.0, std::log(0.5), 1.0, std::log(10.0)};
    {
        double peak = 0.0;
        for (double v : stack) peak = std::max(peak, std::fabs(v));
        std::vector<double> sd(G);
        for (size_t g = 0; g < G; ++g) sd[g] = 0.02 * std::fabs(stack[g]) + 1e-4 * peak;
        const DecayFit f = FitDecay(t, stack.data(), sd.data(), d.gates, DiffMethod::Centred, 30);
        if (f.ok) DecayToParams({1.0, f.law.alpha, f.law.beta, f.law.gamma}, shape);
        shape[0] = 0.0;
    }
    std::vector<double> L(G);
    DecayCurve(shape, t, d.gates, L.data());
    // Axes ranked by their gate-by-gate fit, each at its best depth.
    PolarizationSolver solver(d, GateWeights(e, s.percent));
    const std::vector<AxisStart> ranked =
        ScanAxes(solver, {{cx, cy}}, DepthSteps(std::max(box.lower[2], 0.05), std::min(box.upper[2], 3.0), 12));
    std::vector<CoilFields> f(n);
    std::vector<double> a1(n), a2(n), c(n);
    std::vector<UbcModel> starts;
    for (int j = 0; j < s.starts; ++j) {
        const AxisStart& a = ranked[size_t((j / 2) % kTrialAxes)];
        UbcModel m(kUbcParams);
        m[0] = a.x, m[1] = a.y;
        const double depth = a.depth * (j % 2 ? kDeepStart : 1.0) * kRoundDepth[(j / (2 * kTrialAxes)) % 3];
        m[2] = std::clamp(depth, box.lower[2], box.upper[2]);
        m[3] = kTrialAxis[a.axis][0] * kPi / 180.0, m[4] = kTrialAxis[a.axis][1] * kPi / 180.0;
        // Rod amplitudes: K1 = ratio x K2, K2 the best fit with the shape.
        problem.Fields(m.data(), f.data());
        problem.Couplings(f.data(), m.data(), a1.data(), a2.data());
        for (size_t i = 0; i < n; ++i) c[i] = s.k1k2 * a1[i] + a2[i];
        double k2 = std::fabs(BestAmplitude(d, problem.Weights(), c.data(), L.data()));
        if (!(k2 > 1e-300) || !std::isfinite(k2)) k2 = 1.0;
        for (int law = 0; law < 2; ++law) {
            double* q = m.data() + kAxial + 4 * law;
            std::copy(shape, shape + kDecayParams, q);
            q[0] = std::log(law == 0 ? s.k1k2 * k2 : k2);
        }
        for (int k = 0; k < kUbcParams; ++k) m[size_t(k)] = std::clamp(m[size_t(k)], box.lower[k], box.upper[k]);
        starts.push_back(std::move(m));
    }
    return starts;
}

// The weight 1 / sd^2 of every datum (ubc_fit.h), and sd into sd when given.
std::vector<double> DataWeights(const GateData& d, const Envelope& e, double percent, double* sd) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    std::vector<double> w(n * G);
    for (size_t i = 0; i < n; ++i)
        for (size_t g = 0; g < G; ++g) {
            const double rel = percent / 100.0 * e.tau[g] * (e.level[i] + e.floor);
            const double var = rel * rel + e.noise[g] * e.noise[g];
            w[i * G + g] = 1.0 / var;
            if (sd) sd[i * G + g] = std::sqrt(var);
        }
    return w;
}

int SettingCount(double v, int lo, int hi, int fallback) {
    if (!std::isfinite(v) || v < lo || v > hi) return fallback;
    return int(std::lround(v));
}

}  // namespace

UbcSettings DecodeUbcSettings(const double* v) {
    UbcSettings s;
    const UbcSettings def;
    s.iterStart = SettingCount(v[EM63_SET_ITER_START], 0, 10000, def.iterStart);
    s.iterFinal = SettingCount(v[EM63_SET_ITER_FINAL], 0, 10000, def.iterFinal);
    const int m = SettingCount(v[EM63_SET_DIFF_METHOD], 1, 3, int(def.method));
    s.method = static_cast<DiffMethod>(m);
    s.allowedViolations = SettingCount(v[EM63_SET_VIOLATIONS], 0, 10000, def.allowedViolations);
    const double r = v[EM63_SET_K1K2];
    s.k1k2 = std::isfinite(r) && r >= 1e-3 && r <= 1e3 ? r : def.k1k2;
    s.starts = SettingCount(v[EM63_SET_NSTARTS], 1, 100, def.starts);
    const double p = v[EM63_SET_PERCENT];
    s.percent = std::isfinite(p) && p > 0.0 && p <= 100.0 ? p : def.percent;
    return s;
}

bool UbcDataSd(const GateData& d, double percent, double* sd) {
    Envelope e;
    if (!MakeEnvelope(d, &e)) return false;
    DataWeights(d, e, percent, sd);
    return true;
}

void UbcBounds(const GateData& d, double* lower, double* upper) {
    const Box b = MakeBox(d);
    std::copy(b.lower, b.lower + kUbcParams, lower);
    std::copy(b.upper, b.upper + kUbcParams, upper);
}

std::vector<UbcModel> UbcStartModels(const GateData& d, const UbcSettings& s) {
    Envelope e;
    const double* t = GateTimes(d.gates);
    if (!t || !MakeEnvelope(d, &e)) return {};
    UbcProblem problem(d, t, DataWeights(d, e, s.percent, nullptr), s.method);
    return StartModels(d, s, e, problem, MakeBox(d));
}

UbcOutcome FitUbc(const GateData& d, const UbcSettings& s, double* sd) {
    UbcOutcome out;
    const double* t = GateTimes(d.gates);
    Envelope e;
    if (!t || !MakeEnvelope(d, &e)) {
        out.status = t ? EM63_BAD_DATA : EM63_BAD_ARGUMENT;
        return out;
    }
    UbcProblem problem(d, t, DataWeights(d, e, s.percent, sd), s.method);
    const Box box = MakeBox(d);
    const std::vector<UbcModel> starts = StartModels(d, s, e, problem, box);
    const double N = double(problem.Data());

    LsqLimits limits;
    limits.allowedViolations = s.allowedViolations;
    limits.absTolerance = kExactFit * N;
    limits.lower = box.lower;
    limits.upper = box.upper;
    limits.maxStep = box.step;
    limits.maxIterations = s.iterStart;
    limits.relTolerance = kStartTolerance;
    double best = kInf;
    for (size_t j = 0; j < starts.size(); ++j) {
        // The rod's laws first adapt to its place and axis; then everything is fitted.
        UbcModel m = starts[j];
        LsqLimits first = limits;
        first.maxIterations = std::min(kLawsFirst, s.iterStart);
        problem.HoldGeometry(true);
        LsqOutcome o = DampedLeastSquares(problem, m.data(), first);
        problem.HoldGeometry(false);
        out.iterStarts += o.iterations;
        if (o.stop != LsqStop::BoundViolations && o.stop != LsqStop::Failed) {
            LsqLimits second = limits;
            second.maxIterations = s.iterStart - o.iterations;
            second.allowedViolations = s.allowedViolations - o.violations;
            o = DampedLeastSquares(problem, m.data(), second);
            out.iterStarts += o.iterations;
        }
        ++out.startsRun;
        if (std::isfinite(o.misfit) && o.misfit < best) {
            best = o.misfit;
            out.bestStart = int(j);
            out.model = m;
        }
    }
    if (out.model.empty()) {
        out.status = EM63_NUMERICAL_FAILURE;
        out.evaluations = problem.evaluations;
        return out;
    }
    limits.maxIterations = s.iterFinal;
    limits.relTolerance = kFinalTolerance;
    const LsqOutcome o = DampedLeastSquares(problem, out.model.data(), limits);
    out.iterFinal = o.iterations;
    out.violations = o.violations;
    out.evaluations = problem.evaluations;
    out.chi2PerDatum = (std::isfinite(o.misfit) ? o.misfit : best) / N;
    out.status = o.stop == LsqStop::Converged ? EM63_OK : EM63_STOPPED;
    return out;
}

void UbcResults(const UbcModel& m, double* result) {
    const double deg = 180.0 / kPi;
    result[EM63_RES_X] = m[0];
    result[EM63_RES_Y] = m[1];
    result[EM63_RES_DEPTH] = m[2];
    OrientationOfAxis(AxisDirection(m[3] * deg, m[4] * deg), &result[EM63_RES_DIP], &result[EM63_RES_AZIMUTH]);
    const DecayLaw l1 = DecayFromParams(m.data() + kAxial), l2 = DecayFromParams(m.data() + kTransverse);
    const double laws[8] = {l1.k, l1.alpha, l1.beta, l1.gamma, l2.k, l2.alpha, l2.beta, l2.gamma};
    std::copy(laws, laws + 8, result + EM63_RES_K1);
}

void UbcModelGates(const GateData& d, const UbcModel& m, double* out) {
    double r[kUbcParams];
    UbcResults(m, r);
    const Target target = {r[EM63_RES_X], r[EM63_RES_Y], r[EM63_RES_DEPTH], r[EM63_RES_DIP], r[EM63_RES_AZIMUTH],
                           {r[EM63_RES_K1], r[EM63_RES_ALPHA1], r[EM63_RES_B1], r[EM63_RES_GAMMA1]},
                           {r[EM63_RES_K2], r[EM63_RES_ALPHA2], r[EM63_RES_B2], r[EM63_RES_GAMMA2]}};
    ForwardGates(kEM63Sensor, target, d.x, d.y, d.z, d.n, GateTimes(d.gates), d.gates, out);
}

}  // namespace em63
