#include "calib/solar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace lamina {
namespace {

TEST(Solar, DividesByTheScaledSolarValue) {
  std::vector<float> solar(352 * 64 * 64, 1.0f);
  const auto at = [](int b, int l, int s) { return (static_cast<std::size_t>(b) * 64 + l) * 64 + s; };
  solar[at(0, 0, 0)] = 1.5f;
  solar[at(351, 63, 62)] = 49.0f;
  solar[at(200, 1, 2)] = 0.0f;
  solar[at(200, 2, 1)] = 0.0f;
  calib_source calib("calib");
  calib.provide(calib_file::solar, solar);
  spectral_frame frame;
  frame.at(0, 0, 0) = 3.0f;
  frame.at(62, 63, 351) = 1.0f;
  frame.at(2, 1, 200) = -1.0f;
  frame.at(5, 5, 5) = 0.0f;
  EXPECT_EQ(divide_solar_spectrum(frame, calib).status, stage_status::ran);
  EXPECT_EQ(frame.at(0, 0, 0), 1.999999991808e12f);  // not 2e12
  // With the double 1e-12 this would be 2.0408162304e10, one float32 step lower.
  EXPECT_EQ(frame.at(62, 63, 351), 2.0408164352e10f);
  EXPECT_EQ(frame.at(2, 1, 200), -INFINITY);
  EXPECT_TRUE(std::isnan(frame.at(1, 2, 200)));  // 0 / 0
  EXPECT_EQ(frame.at(5, 5, 5), 0.0f);
}

// A short file no longer divides the rest of the frame by its last value:
// it is refused like a missing one.
TEST(Solar, MissingOrShortFileLeavesTheFrame) {
  test::scratch_dir dir;
  for (const bool present : {false, true}) {
    const calib_file_layout& solar = layout_of(calib_file::solar);
    const auto one_short = static_cast<std::size_t>(solar.offset) + solar.value_count() * sizeof(float) - 1;
    if (present) test::write_text(dir / solar.name, std::string(one_short, '\x3F'));
    calib_source calib(dir.path().string());
    spectral_frame frame = test::numbered_frame();
    const stage_outcome outcome = divide_solar_spectrum(frame, calib);
    EXPECT_EQ(outcome.status, present ? stage_status::too_short : stage_status::not_opened);
    EXPECT_EQ(outcome.path, dir / "solar.qub");
    EXPECT_EQ(frame.at(9, 9, 9), test::numbered_frame().at(9, 9, 9));
  }
}

}  // namespace
}  // namespace lamina
