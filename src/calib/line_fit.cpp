/*
 * Fits a line in two passes, the first for the mean abscissa and the second for the centred sums.
 * Each running sum is rounded to float32 after every addition, so the order of the points can
 * change the last bits.
 */
#include "calib/line_fit.h"

namespace lamina {

line_fit fit_straight_line(const float* x, const float* y, int n) {
  float sum_x = 0.0f;
  float sum_y = 0.0f;
  for (int i = 0; i < n; ++i) {
    sum_x = static_cast<float>(static_cast<double>(sum_x) + static_cast<double>(x[i]));
    sum_y = static_cast<float>(static_cast<double>(sum_y) + static_cast<double>(y[i]));
  }
  const double count = n;
  const float mean_x = static_cast<float>(static_cast<double>(sum_x) / count);
  float sum_tt = 0.0f;
  float sum_ty = 0.0f;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(x[i]) - static_cast<double>(mean_x);
    sum_tt = static_cast<float>(static_cast<double>(sum_tt) + t * t);
    sum_ty = static_cast<float>(static_cast<double>(sum_ty) + t * static_cast<double>(y[i]));
  }
  // For (0,1), (1,3), (2,5): mean_x is 1, sum_tt 2 and sum_ty 4, so the slope is 2 and the
  // intercept (9 - 3 x 2) / 3 = 1.
  const float slope = static_cast<float>(static_cast<double>(sum_ty) / static_cast<double>(sum_tt));
  const float intercept = static_cast<float>(
      (static_cast<double>(sum_y) - static_cast<double>(sum_x) * static_cast<double>(slope)) / count);
  return {intercept, slope};
}

}  // namespace lamina
