#pragma once

// Cubic Bezier timing curves from (0, 0) to (1, 1) whose second control point has y = 1.
class MapEasing
{
public:
    // The curve with control points (x1, y1) and (x2, 1) at progress p.
    static double cubic(double p, double x1, double y1, double x2);
    // Colour and pulse transitions.
    static double standard(double p) { return cubic(p, 0.4, 0.0, 0.2); }
    // Camera flights.
    static double fly(double p) { return cubic(p, 0.22, 0.61, 0.36); }
};
