// Gauss coefficients at a date and the spherical-harmonic synthesis of the main field.
//
// The synthesis works in geocentric spherical coordinates (radius r, colatitude t, longitude l)
// with the reference radius a = 6371.2 km of both IGRF and WMM:
//   X = sum_n (a/r)^(n+2) sum_m (g cos ml + h sin ml) dP(n,m)/dt
//   Y = sum_n (a/r)^(n+2) sum_m m (g sin ml - h cos ml) P(n,m) / sin t
//   Z = -sum_n (n+1) (a/r)^(n+2) sum_m (g cos ml + h sin ml) P(n,m)
// with P(n,m) the Schmidt semi-normalised associated Legendre functions of cos t. For m >= 1 the
// recursions run on Q(n,m) = P(n,m) / sin t, which carries the factor sin^(m-1) t, so that neither
// Y nor dP/dt divides by sin t: the poles need no special case.
#include "vexo/core/geomag.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace vexo::geomag {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// WGS84 ellipsoid (km) and the models' reference radius (km).
constexpr double kA = 6378.137;
constexpr double kF = 1.0 / 298.257223563;
constexpr double kE2 = kF * (2.0 - kF);
constexpr double kRef = 6371.2;

// Recursion constants of the Schmidt functions, per (n, m) at GaussSet::index(n, m).
struct Recursion {
    std::vector<double> c1, c2, root;  // (2n-1)/s, sqrt((n-1)^2-m^2)/s, s = sqrt(n^2-m^2)
    std::vector<double> sectoral;      // sqrt((2m-1)/(2m)) at m, m >= 2
    std::vector<double> zonal;         // sqrt(n(n+1)/2) at n
};

const Recursion& recursion() {
    static const Recursion r = [] {
        Recursion t;
        const size_t size = GaussSet::index(kMaxDegree + 1, 0);
        t.c1.assign(size, 0.0);
        t.c2.assign(size, 0.0);
        t.root.assign(size, 0.0);
        for (int n = 1; n <= kMaxDegree; ++n)
            for (int m = 0; m < n; ++m) {
                const size_t i = GaussSet::index(n, m);
                const double s = std::sqrt(double(n) * n - double(m) * m);
                t.root[i] = s;
                t.c1[i] = (2.0 * n - 1.0) / s;
                t.c2[i] = std::sqrt(std::max(0.0, double(n - 1) * (n - 1) - double(m) * m)) / s;
            }
        t.sectoral.assign(kMaxDegree + 1, 0.0);
        t.zonal.assign(kMaxDegree + 1, 0.0);
        for (int m = 2; m <= kMaxDegree; ++m)
            t.sectoral[m] = std::sqrt((2.0 * m - 1.0) / (2.0 * m));
        for (int n = 0; n <= kMaxDegree; ++n) t.zonal[n] = std::sqrt(n * (n + 1.0) / 2.0);
        return t;
    }();
    return r;
}

std::string year_text(double y) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", y);
    return b;
}

void check_place(double latitude, double longitude, double altitude_km) {
    char b[160];
    if (!std::isfinite(latitude) || latitude < -90.0 || latitude > 90.0) {
        std::snprintf(b, sizeof b, "latitude %g is outside -90 to 90 degrees", latitude);
        throw Error(b);
    }
    if (!std::isfinite(longitude)) throw Error("longitude is not a number");
    if (!std::isfinite(altitude_km) || altitude_km < -1.0 || altitude_km > 1000.0) {
        std::snprintf(b, sizeof b, "altitude %g km is outside -1 to 1000 km", altitude_km);
        throw Error(b);
    }
}

}  // namespace

std::string date_text(double date) {
    if (!std::isfinite(date)) return "(not a number)";
    char b[32];
    std::snprintf(b, sizeof b, "%.7g", date);
    return b;
}

void GaussSet::resize(int degree) {
    nmax = degree;
    g.assign(index(degree + 1, 0), 0.0);
    h.assign(index(degree + 1, 0), 0.0);
}

void GaussSet::trim() {
    while (nmax > 0) {
        bool zero = true;
        for (int m = 0; m <= nmax && zero; ++m)
            zero = g[index(nmax, m)] == 0.0 && h[index(nmax, m)] == 0.0;
        if (!zero) break;
        --nmax;
    }
    g.resize(index(nmax + 1, 0));
    h.resize(index(nmax + 1, 0));
}

std::string Model::coverage() const {
    return name + " (" + year_text(valid_from) + " to " + year_text(valid_to) + ")";
}

GaussSet Model::at(double date) const {
    if (!std::isfinite(date) || !covers(date) || fields.empty())
        throw Error("the date " + date_text(date) + " is outside " + coverage());
    // The last epoch at or before the date (the first one for a date before it).
    size_t k =
        static_cast<size_t>(std::upper_bound(epochs.begin(), epochs.end(), date) - epochs.begin());
    k = k == 0 ? 0 : k - 1;
    const GaussSet& a = fields[k];
    GaussSet out;
    auto combine = [&](const GaussSet& b, double wa, double wb) {
        out.resize(std::max(a.nmax, b.nmax));
        for (size_t i = 0; i < out.g.size(); ++i) {
            const bool ia = i < a.g.size(), ib = i < b.g.size();
            out.g[i] = (ia ? wa * a.g[i] : 0.0) + (ib ? wb * b.g[i] : 0.0);
            out.h[i] = (ia ? wa * a.h[i] : 0.0) + (ib ? wb * b.h[i] : 0.0);
        }
    };
    if (k + 1 == fields.size()) {
        combine(secular, 1.0, date - epochs[k]);  // main field plus secular variation (nT/year)
    } else {
        const double t = (date - epochs[k]) / (epochs[k + 1] - epochs[k]);
        combine(fields[k + 1], 1.0 - t, t);
    }
    out.trim();
    return out;
}

Elements synthesise(const GaussSet& c, double latitude, double longitude, double altitude_km) {
    check_place(latitude, longitude, altitude_km);
    // Geodetic to geocentric: the point's distance p from the axis and z along it (km).
    const double sp = std::sin(latitude * kDeg), cp = std::cos(latitude * kDeg);
    const double nu = kA / std::sqrt(1.0 - kE2 * sp * sp);  // prime-vertical radius
    const double p = (nu + altitude_km) * cp, zc = (nu * (1.0 - kE2) + altitude_km) * sp;
    const double r = std::hypot(p, zc);
    const double ct = zc / r, st = p / r;  // cosine and sine of the geocentric colatitude
    // Angle from the geocentric to the geodetic latitude, to turn X and Z back.
    const double cd = cp * st + sp * ct, sd = sp * st - cp * ct;

    const Recursion& R = recursion();
    const int N = c.nmax;
    std::array<double, kMaxDegree + 2> ratio{};  // (a/r)^(n+2)
    ratio[0] = (kRef / r) * (kRef / r);
    for (int n = 1; n <= N; ++n) ratio[n] = ratio[n - 1] * (kRef / r);

    double x = 0, y = 0, z = 0;
    // Order 0: P(n,0) and its derivative by the differentiated recursion.
    {
        double p1 = ct, p2 = 1.0, d1 = -st, d2 = 0.0;  // P(n-1,0), P(n-2,0), their derivatives
        for (int n = 1; n <= N; ++n) {
            double pn = p1, dn = d1;
            if (n >= 2) {
                const size_t i = GaussSet::index(n, 0);
                pn = R.c1[i] * ct * p1 - R.c2[i] * p2;
                dn = R.c1[i] * (ct * d1 - st * p1) - R.c2[i] * d2;
                p2 = p1, d2 = d1, p1 = pn, d1 = dn;
            }
            const double g = c.g[GaussSet::index(n, 0)];
            x += ratio[n] * g * dn;
            z -= (n + 1) * ratio[n] * g * pn;
        }
    }
    // Orders m >= 1 on Q(n,m) = P(n,m) / sin t, with dP(n,m)/dt = n cos t Q(n,m) - s Q(n-1,m).
    const double cl = std::cos(longitude * kDeg), sl = std::sin(longitude * kDeg);
    double cm = cl, sm = sl;  // cos ml, sin ml
    double diag = 1.0;        // Q(m,m)
    for (int m = 1; m <= N; ++m) {
        if (m >= 2) diag *= R.sectoral[m] * st;
        double q1 = 0.0, q2 = 0.0;  // Q(n-1,m), Q(n-2,m)
        for (int n = m; n <= N; ++n) {
            const size_t i = GaussSet::index(n, m);
            const double q = n == m ? diag : R.c1[i] * ct * q1 - R.c2[i] * q2;
            const double dp = n * ct * q - R.root[i] * q1;  // root is 0 at n = m
            const double gc = c.g[i] * cm + c.h[i] * sm;
            x += ratio[n] * gc * dp;
            y += ratio[n] * m * (c.g[i] * sm - c.h[i] * cm) * q;
            z -= (n + 1) * ratio[n] * gc * st * q;
            q2 = q1;
            q1 = q;
        }
        const double cn = cm * cl - sm * sl;  // angle sum: cos (m+1)l, sin (m+1)l
        sm = sm * cl + cm * sl;
        cm = cn;
    }
    Elements e;
    e.x = x * cd + z * sd;
    e.y = y;
    e.z = z * cd - x * sd;
    e.h = std::hypot(e.x, e.y);
    e.f = std::hypot(e.h, e.z);
    e.inclination = std::atan2(e.z, e.h) / kDeg;
    e.declination = std::atan2(e.y, e.x) / kDeg;
    return e;
}

FieldAtDate::FieldAtDate(std::shared_ptr<const Model> model, double date)
    : model_(std::move(model)), date_(date), coefficients_(model_->at(date)) {}

}  // namespace vexo::geomag
