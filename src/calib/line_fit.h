// Least-squares straight line y = a + s x through n equally weighted points,
// in the centred form:
//   m = Sx / n,  s = sum((x - m) y) / sum((x - m)^2),  a = (Sy - Sx s) / n
// The four sums, m, s and a are float32; each step is done in double, and the
// centred abscissa x - m with its square and its product with y stay double
// until they are added. Defined for n >= 2 distinct abscissae.
#pragma once

namespace lamina {

struct line_fit {
  float intercept;
  float slope;
};

line_fit fit_straight_line(const float* x, const float* y, int n);

}  // namespace lamina
