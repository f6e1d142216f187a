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
constexpr double kStartDepthFactor[] = {1.0, 0.6, 1.6};  // later rounds of the trial axes

// The damped least-squares problem of the 13 parameters. Gate values are bilinear in the reading
// couplings (a1, a2) and the gate polarizations (L1, L2), and the weights are a product of a
// reading and a gate factor, so J'WJ is assembled from sums over readings of products of the
// couplings and their derivatives, times sums over gates of products of the laws and their
// derivatives: O(n + G) work per entry instead of O(n G). The derivatives themselves are taken
// numerically by the chosen method.
class UbcProblem final : public LsqProblem {
public:
    UbcProblem(const GateData& d, const double* t, const Envelope& e, double percent, DiffMethod m)
        : d_(d), t_(t), method_(m), n_(size_t(d.n)), G_(size_t(d.gates)), rho_(n_), tauW_(G_),
          base_(n_), pert_(n_), a12_(2 * n_), dA_(kGeo * 2 * n_), work_(4 * n_), l1_(G_), l2_(G_),
          dL_(8 * G_), r_(n_ * G_), e0_(n_), e1_(n_), s1_(G_), s2_(G_) {
        const double p = percent / 100.0;
        for (size_t i = 0; i < n_; ++i) {
            const double sd = p * (e.level[i] + e.floor);
            rho_[i] = 1.0 / (sd * sd);
        }
        for (size_t g = 0; g < G_; ++g) tauW_[g] = 1.0 / (e.tau[g] * e.tau[g]);
    }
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
        for (int k = 0; k < kGeo; ++k) {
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
        return true;
    }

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
    const double* ReadingWeights() const { return rho_.data(); }
    const double* GateWeights() const { return tauW_.data(); }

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
            double s = 0.0;
            for (size_t g = 0; g < G_; ++g) {
                const double res = di[g] - (a1[i] * l1_[g] + a2[i] * l2_[g]);
                if (r) r[i * G_ + g] = res;
                s += tauW_[g] * res * res;
            }
            chi2 += rho_[i] * s;
        }
        return chi2;
    }

    void Assemble(double* H, double* g) {
        constexpr int kR = 12, kB = 10;
        // Reading-side factors: dA1 of the five geometric parameters, their dA2, then a1, a2.
        const double* R[kR];
        for (int k = 0; k < kGeo; ++k) {
            R[k] = dA_.data() + size_t(k) * 2 * n_;
            R[kGeo + k] = R[k] + n_;
        }
        R[10] = a12_.data();
        R[11] = a12_.data() + n_;
        // Gate-side factors: L1, L2, the four derivatives of L1, those of L2.
        const double* B[kB] = {l1_.data(), l2_.data()};
        for (int j = 0; j < 8; ++j) B[2 + j] = dL_.data() + size_t(j) * G_;
        double P[kR][kR] = {}, M[kB][kB] = {};
        for (size_t i = 0; i < n_; ++i) {
            double v[kR];
            for (int a = 0; a < kR; ++a) v[a] = R[a][i];
            for (int a = 0; a < kR; ++a) {
                const double w = rho_[i] * v[a];
                for (int b = 0; b <= a; ++b) P[a][b] += w * v[b];
            }
        }
        for (size_t q = 0; q < G_; ++q) {
            double v[kB];
            for (int a = 0; a < kB; ++a) v[a] = B[a][q];
            for (int a = 0; a < kB; ++a) {
                const double w = tauW_[q] * v[a];
                for (int b = 0; b <= a; ++b) M[a][b] += w * v[b];
            }
        }
        for (int a = 0; a < kR; ++a)
            for (int b = 0; b < a; ++b) P[b][a] = P[a][b];
        for (int a = 0; a < kB; ++a)
            for (int b = 0; b < a; ++b) M[b][a] = M[a][b];
        // Column c of J is a sum of (reading factor) x (gate factor) terms.
        struct Term { int r, b; };
        Term terms[kUbcParams][2];
        int count[kUbcParams];
        for (int c = 0; c < kGeo; ++c) terms[c][0] = {c, 0}, terms[c][1] = {kGeo + c, 1}, count[c] = 2;
        for (int j = 0; j < 4; ++j) {
            terms[kAxial + j][0] = {10, 2 + j}, count[kAxial + j] = 1;
            terms[kTransverse + j][0] = {11, 6 + j}, count[kTransverse + j] = 1;
        }
        for (int c = 0; c < kUbcParams; ++c)
            for (int e = 0; e <= c; ++e) {
                double s = 0.0;
                for (int t = 0; t < count[c]; ++t)
                    for (int u = 0; u < count[e]; ++u)
                        s += P[terms[c][t].r][terms[e][u].r] * M[terms[c][t].b][terms[e][u].b];
                H[c * kUbcParams + e] = H[e * kUbcParams + c] = s;
            }
        // Gradient J'W r: per-reading sums over gates for the geometric columns, per-gate sums
        // over readings for the laws' columns.
        const double *a1 = R[10], *a2 = R[11];
        std::fill(s1_.begin(), s1_.end(), 0.0);
        std::fill(s2_.begin(), s2_.end(), 0.0);
        for (size_t i = 0; i < n_; ++i) {
            const double* ri = r_.data() + i * G_;
            double x0 = 0.0, x1 = 0.0;
            const double w1 = rho_[i] * a1[i], w2 = rho_[i] * a2[i];
            for (size_t q = 0; q < G_; ++q) {
                const double wr = tauW_[q] * ri[q];
                x0 += wr * l1_[q];
                x1 += wr * l2_[q];
                s1_[q] += w1 * ri[q];
                s2_[q] += w2 * ri[q];
            }
            e0_[i] = rho_[i] * x0;
            e1_[i] = rho_[i] * x1;
        }
        for (int c = 0; c < kGeo; ++c) {
            double s = 0.0;
            for (size_t i = 0; i < n_; ++i) s += R[c][i] * e0_[i] + R[kGeo + c][i] * e1_[i];
            g[c] = s;
        }
        for (int j = 0; j < 4; ++j) {
            double s = 0.0, t = 0.0;
            for (size_t q = 0; q < G_; ++q) {
                s += tauW_[q] * B[2 + j][q] * s1_[q];
                t += tauW_[q] * B[6 + j][q] * s2_[q];
            }
            g[kAxial + j] = s;
            g[kTransverse + j] = t;
        }
    }

    const GateData& d_;
    const double* t_;
    DiffMethod method_;
    size_t n_, G_;
    std::vector<double> rho_, tauW_;
    std::vector<CoilFields> base_, pert_;
    std::vector<double> a12_, dA_, work_, l1_, l2_, dL_, r_, e0_, e1_, s1_, s2_;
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

// Amplitude k of gate values k c_i L_g fitting the data best (weights rho, tauW), and that fit's
// misfit.
double BestAmplitude(const GateData& d, const double* rho, const double* tauW, const double* c,
                     const double* L, double* chi2) {
    const size_t G = size_t(d.gates);
    double num = 0.0, den = 0.0, dd = 0.0;
    for (size_t i = 0; i < size_t(d.n); ++i) {
        double sdl = 0.0, sll = 0.0, sdd = 0.0;
        for (size_t g = 0; g < G; ++g) {
            const double v = d.data[i * G + g];
            sdl += tauW[g] * v * L[g];
            sll += tauW[g] * L[g] * L[g];
            sdd += tauW[g] * v * v;
        }
        num += rho[i] * c[i] * sdl;
        den += rho[i] * c[i] * c[i] * sll;
        dd += rho[i] * sdd;
    }
    const double k = den > 0.0 ? num / den : 0.0;
    *chi2 = dd - 2.0 * k * num + k * k * den;
    return k;
}

std::vector<UbcModel> StartModels(const GateData& d, const UbcSettings& s, const Envelope& e,
                                  UbcProblem& problem, const Box& box) {
    const size_t n = size_t(d.n), G = size_t(d.gates);
    const double* t = GateTimes(d.gates);
    double cx = 0.0, cy = 0.0;
    std::vector<double> stack(G);
    AnomalyCentre(d, e, &cx, &cy, stack.data());
    // Decay shape: a law fitted to the sum of those readings' curves.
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
    std::vector<double> L(G), c(n);
    DecayCurve(shape, t, d.gates, L.data());
    std::vector<CoilFields> f(n);
    // Depth: the best isotropic body below the centre over a geometric scan, refined by a
    // parabola in log depth.
    const double dLo = std::max(box.lower[2], 0.05), dHi = std::min(box.upper[2], 3.0);
    constexpr int kScan = 12;
    double chi[kScan], depth[kScan];
    int best = 0;
    for (int j = 0; j < kScan; ++j) {
        depth[j] = dLo * std::pow(dHi / dLo, double(j) / (kScan - 1));
        const double q[3] = {cx, cy, depth[j]};
        problem.Fields(q, f.data());
        for (size_t i = 0; i < n; ++i) c[i] = Dot(f[i].rx, f[i].tx);
        BestAmplitude(d, problem.ReadingWeights(), problem.GateWeights(), c.data(), L.data(), &chi[j]);
        if (chi[j] < chi[best]) best = j;
    }
    double d0 = depth[best];
    if (best > 0 && best < kScan - 1) {
        const double den = chi[best - 1] - 2.0 * chi[best] + chi[best + 1];
        if (den > 0.0) {
            const double shift = 0.5 * (chi[best - 1] - chi[best + 1]) / den;  // in scan steps
            d0 = depth[best] * std::pow(dHi / dLo, std::clamp(shift, -0.5, 0.5) / (kScan - 1));
        }
    }
    std::vector<UbcModel> starts;
    for (int j = 0; j < s.starts; ++j) {
        const double* axis = kTrialAxis[j % kTrialAxes];
        const double dj = std::clamp(d0 * kStartDepthFactor[(j / kTrialAxes) % 3], box.lower[2], box.upper[2]);
        UbcModel m(kUbcParams);
        m[0] = cx, m[1] = cy, m[2] = dj, m[3] = axis[0] * kPi / 180.0, m[4] = axis[1] * kPi / 180.0;
        // Rod amplitudes: K1 = ratio x K2, K2 the best fit with the shape.
        problem.Fields(m.data(), f.data());
        std::vector<double> a1(n), a2(n);
        problem.Couplings(f.data(), m.data(), a1.data(), a2.data());
        for (size_t i = 0; i < n; ++i) c[i] = s.k1k2 * a1[i] + a2[i];
        double chi2 = 0.0;
        double k2 = std::fabs(BestAmplitude(d, problem.ReadingWeights(), problem.GateWeights(), c.data(), L.data(), &chi2));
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

bool GateDataSd(const GateData& d, double percent, double* sd) {
    Envelope e;
    if (!MakeEnvelope(d, &e)) return false;
    const size_t G = size_t(d.gates);
    for (size_t i = 0; i < size_t(d.n); ++i)
        for (size_t g = 0; g < G; ++g) sd[i * G + g] = percent / 100.0 * e.tau[g] * (e.level[i] + e.floor);
    return true;
}

std::vector<UbcModel> UbcStartModels(const GateData& d, const UbcSettings& s) {
    Envelope e;
    if (!MakeEnvelope(d, &e)) return {};
    UbcProblem problem(d, GateTimes(d.gates), e, s.percent, s.method);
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
    if (sd) GateDataSd(d, s.percent, sd);
    UbcProblem problem(d, t, e, s.percent, s.method);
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
        UbcModel m = starts[j];
        const LsqOutcome o = DampedLeastSquares(problem, m.data(), limits);
        out.iterStarts += o.iterations;
        ++out.startsRun;
        if (std::isfinite(o.misfit) && o.misfit < best) {
            best = o.misfit;
            out.bestStart = int(j);
            out.model = m;
        }
        if (best <= N) break;  // fits within the stated error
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
    const double misfit = std::isfinite(o.misfit) ? o.misfit : best;
    out.chi2PerDatum = misfit / N;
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
