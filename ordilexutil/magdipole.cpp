#include "ordilexutil/magdipole.h"

#include <cmath>

void MagDipoleAnomaly(double X, double Y, double Z, double a, double inc, double dec,
                      const double* x, const double* y, const double* z, float F, float I,
                      float D, double* out, int32_t n, int32_t* status) {
    *status = MAG_OK;
    const double incR = dMagRadians(inc), decR = dMagRadians(dec);
    const double mx = std::cos(incR) * std::cos(decR);
    const double my = std::cos(incR) * std::sin(decR);
    const double mz = std::sin(incR);

    const double f = F;  // the single-precision field, widened once
    const double fieldIncR = dMagRadians(I), fieldDirR = dMagRadians(D);
    const double fx = f * (std::cos(fieldIncR) * std::cos(fieldDirR));
    const double fy = f * (std::cos(fieldIncR) * std::sin(fieldDirR));
    const double fz = f * std::sin(fieldIncR);
    const double a3f = a * a * a * f;

    for (int32_t k = 0; k < n; ++k) {
        const double rx = x[k] - X, ry = y[k] - Y, rz = z[k] - Z;
        const double rho = std::sqrt(rx * rx + ry * ry + rz * rz);
        if (rho == 0.0) {
            *status = MAG_DEGENERATE;
            return;
        }
        const double ux = rx / rho, uy = ry / rho, uz = rz / rho;
        const double mu = mx * ux + my * uy + mz * uz;
        const double scale = a3f / (rho * rho * rho);
        const double bx = scale * (3.0 * mu * ux - mx);
        const double by = scale * (3.0 * mu * uy - my);
        const double bz = scale * (3.0 * mu * uz - mz);
        const double q = (bx * bx + by * by + bz * bz) + 2.0 * (bx * fx + by * fy + bz * fz) + f * f;
        if (q < 0.0) {
            *status = MAG_NEGATIVE;
            return;
        }
        out[k] = std::sqrt(q) - f;
    }
}
