#include "map/mapeasing.h"

#include <algorithm>
#include <cmath>

double MapEasing::cubic(double p, double x1, double y1, double x2)
{
    // Newton's method for the t with x(t) = p, from t = p, at most 8 steps.
    double t = p;
    for (int i = 0; i < 8; ++i) {
        const double u = 1 - t;
        const double x = 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t;
        const double dx = 3 * u * u * x1 + 6 * u * t * (x2 - x1) + 3 * t * t * (1 - x2);
        if (std::abs(dx) < 1e-6)
            break;
        t = std::clamp(t - (x - p) / dx, 0.0, 1.0);
    }
    const double u = 1 - t;
    return 3 * u * u * t * y1 + 3 * u * t * t + t * t * t;
}
