// The ENVI cube's bytes and header: the swath band by band at its frame
// position, no-data as NaN, a bad band for a band without data, and label
// texts that cannot end a header value.
#include "output/envi_cube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "test_support.h"

namespace lamina {
namespace {

constexpr int WIDTH = 3, HEIGHT = 2, X = 60, Z = 10;  // samples 61-63, lines 11-12 from 1

float value_at(const envi_cube& cube, int sample, int line, int band) {
  float value = 0.0f;
  const std::size_t at = ((static_cast<std::size_t>(band) * HEIGHT + line) * WIDTH + sample) * sizeof(float);
  std::memcpy(&value, cube.values.data() + at, sizeof value);
  return value;
}

TEST(EnviCube, SwathBandByBandWithItsHeader) {
  cube_label label = test::test_label(WIDTH, HEIGHT, X, Z);
  label.identity.target_name = "RINGS {A, B}";
  const spectral_frame frame = test::numbered_frame();
  swath_quality quality(WIDTH, HEIGHT);
  quality.at(1, 0, 5) = QUALITY_NULL;
  for (int s = 0; s < WIDTH; ++s) {
    for (int l = 0; l < HEIGHT; ++l) quality.at(s, l, 200) = QUALITY_HIGH_SATURATION;
  }
  band_tiles tiles(frame, label, &quality);
  const envi_cube cube = encode_envi_cube(tiles, label, quality, {"c.qub", "values after solar", {9, 5, 1}});

  ASSERT_EQ(cube.values.size(), std::size_t{WIDTH} * HEIGHT * FRAME_BANDS * sizeof(float));
  EXPECT_EQ(value_at(cube, 2, 1, 300), frame.at(X + 2, Z + 1, 300));
  EXPECT_EQ(value_at(cube, 0, 0, 0), frame.at(X, Z, 0));
  EXPECT_TRUE(std::isnan(value_at(cube, 1, 0, 5)));
  EXPECT_EQ(value_at(cube, 0, 0, 5), frame.at(X, Z, 5));
  ASSERT_EQ(cube.quality.size(), quality.size());
  EXPECT_EQ(cube.quality[quality.index(1, 0, 5)], QUALITY_NULL);

  const std::string& header = cube.values_header;
  for (const char* line :
       {"ENVI\n", "\nsamples = 3\n", "\nlines = 2\n", "\nbands = 352\n", "\ndata type = 4\n",
        "\ninterleave = bsq\n", "\nx start = 61\n", "\ny start = 11\n", "\ndata ignore value = nan\n",
        "\ndefault bands = {10, 6, 2}\n", "\nwavelength units = Micrometers\n", "band 351 5.10800 um}"})
    EXPECT_NE(header.find(line), std::string::npos) << line;
  // A label's braces and commas would end the description or part a list.
  EXPECT_NE(header.find("TARGET_NAME RINGS %7BA%2C B%7D"), std::string::npos) << header.substr(0, 200);
  const std::size_t bbl = header.find("bbl = {");
  ASSERT_NE(bbl, std::string::npos);
  const std::string list = header.substr(bbl + 7, header.find('}', bbl) - bbl - 7);
  std::string expected;
  for (int band = 0; band < FRAME_BANDS; ++band)
    expected += (band ? ", " : "") + std::string(band == 200 ? "0" : "1");
  EXPECT_EQ(list, expected);  // band 200 holds no data
  EXPECT_NE(cube.quality_header.find("\ndata type = 1\n"), std::string::npos);
  EXPECT_NE(cube.quality_header.find("16 missing"), std::string::npos);
}

}  // namespace
}  // namespace lamina
