#include "output/fits_cube.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/band_wavelengths.h"
#include "test_support.h"

namespace lamina {
namespace {

// The FITS file in memory, opened with CFITSIO for reading.
class fits_reader {
 public:
  // CFITSIO keeps the addresses of the buffer and its size; opened read
  // only, it never writes through them.
  explicit fits_reader(fits_bytes bytes)
      : bytes_(std::move(bytes)), buffer_(const_cast<unsigned char*>(bytes_.data())), size_(bytes_.size()) {
    fits_open_memfile(&file_, "cube.fits", READONLY, &buffer_, &size_, 0, nullptr, &status_);
  }
  ~fits_reader() {
    int ignored = 0;
    if (file_ != nullptr) fits_close_file(file_, &ignored);
  }
  fits_reader(const fits_reader&) = delete;
  fits_reader& operator=(const fits_reader&) = delete;

  int status() const { return status_; }
  fitsfile* file() { return file_; }

  std::string text(const char* key) {
    char* value = nullptr;
    int status = 0;
    fits_read_key_longstr(file_, key, &value, nullptr, &status);
    std::string result = status == 0 ? value : "<missing>";
    if (value != nullptr) fits_free_memory(value, &status);
    return result;
  }
  double number(const char* key) {
    double value = NAN;
    int status = 0;
    fits_read_key(file_, TDOUBLE, key, &value, nullptr, &status);
    return value;
  }

 private:
  fits_bytes bytes_;
  void* buffer_;
  std::size_t size_;
  fitsfile* file_ = nullptr;
  int status_ = 0;
};

// The cube's values at full precision in FITS order, NaN outside the swath,
// the header's label values and stage outcomes, and the BANDS table.
TEST(FitsCube, HoldsTheFrameTheHeaderAndTheBands) {
  cube_label label = test::test_label(13, 7, 20, 30);  // samples 20-32, lines 30-36
  label.sampling_mode_vis = "\"HI-RES\"";
  label.exposure_ir = 2.5f;
  std::string centers = "(";
  for (int b = 0; b < FRAME_BANDS; ++b)
    centers += (b == 351 ? "5.12250" : "1.0") + std::string(b < 351 ? "," : ")");
  label.band_center_text = centers;
  spectral_frame frame = test::numbered_frame();
  frame.at(20, 30, 7) = 0.123456789f;  // a value the x 10 and truncation of the images would lose
  fits_cube_facts facts;
  facts.cube_path = "/archive/a rather long folder name for the continue cards/2004/cube.qub";
  facts.program = "lamina-batch 0.3";
  facts.scale_factor = 0.5f;
  facts.stages[static_cast<std::size_t>(calib_stage::solar)] = {stage_status::ran, "calib/solar.qub", 0};
  facts.stages[static_cast<std::size_t>(calib_stage::vis_dark)] = {stage_status::not_needed, "", 0};
  for (int b = 0; b < FRAME_BANDS; ++b)
    facts.band_files.push_back("cube - band " + std::to_string(b) + ".png");

  const band_planes planes(frame, label);
  encoded_fits encoded = encode_fits_cube(planes, label, facts);
  ASSERT_EQ(encoded.error, "");
  fits_reader fits(std::move(encoded.bytes));
  ASSERT_EQ(fits.status(), 0);

  int bitpix = 0, axes_count = 0;
  long axes[3] = {0, 0, 0};
  int status = 0;
  fits_get_img_param(fits.file(), 3, &bitpix, &axes_count, axes, &status);
  EXPECT_EQ(bitpix, FLOAT_IMG);
  EXPECT_EQ(axes_count, 3);
  EXPECT_EQ(axes[0], 64);
  EXPECT_EQ(axes[1], 64);
  EXPECT_EQ(axes[2], 352);
  std::vector<float> values(64 * 64 * 352);
  fits_read_img(fits.file(), TFLOAT, 1, static_cast<LONGLONG>(values.size()), nullptr, values.data(), nullptr,
                &status);
  ASSERT_EQ(status, 0);
  const auto at = [&values](int s, int l, int b) {
    return values[static_cast<std::size_t>((b * 64 + l) * 64 + s)];
  };
  EXPECT_EQ(at(20, 30, 7), 0.123456789f);
  // Every value, in the file and in the planes it was written from (which
  // the pictures read next).
  int wrong = 0;
  for (int b = 0; b < FRAME_BANDS; ++b) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int s = 0; s < FRAME_SAMPLES; ++s) {
        const bool inside = s >= 20 && s <= 32 && l >= 30 && l <= 36;
        for (const float value : {at(s, l, b), planes.plane(b)[l * FRAME_SAMPLES + s]}) {
          if (inside ? value != frame.at(s, l, b) : !std::isnan(value)) ++wrong;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(fits.text("CUBE"), facts.cube_path);
  EXPECT_EQ(fits.number("SWATHW"), 13);
  EXPECT_EQ(fits.number("SWATHH"), 7);
  EXPECT_EQ(fits.number("XOFFSET"), 21);
  EXPECT_EQ(fits.number("ZOFFSET"), 31);
  EXPECT_EQ(fits.text("SAMPVIS"), "\"HI-RES\"");
  EXPECT_EQ(fits.number("EXPIR"), 2.5);
  EXPECT_EQ(fits.number("SCALE"), 0.5);
  EXPECT_EQ(fits.text("STAGE SOLAR"), "ran");
  EXPECT_EQ(fits.text("FILE SOLAR"), "calib/solar.qub");
  EXPECT_EQ(fits.text("STAGE VIS_DARK"), "not needed");
  EXPECT_EQ(fits.text("FILE VIS_DARK"), "<missing>");
  EXPECT_EQ(fits.text("PROGRAM"), "lamina-batch 0.3");
  EXPECT_EQ(fits.text("DATE").size(), 19u);

  fits_movnam_hdu(fits.file(), BINARY_TBL, const_cast<char*>("BANDS"), 0, &status);
  ASSERT_EQ(status, 0);
  long rows = 0;
  fits_get_num_rows(fits.file(), &rows, &status);
  EXPECT_EQ(rows, 352);
  std::vector<int> bands(352);
  std::vector<float> table(352), from_label(352);
  std::vector<char> name_storage(352 * 64);
  std::vector<char*> names(352);
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = &name_storage[i * 64];
  fits_read_col(fits.file(), TINT, 1, 1, 1, 352, nullptr, bands.data(), nullptr, &status);
  fits_read_col(fits.file(), TFLOAT, 2, 1, 1, 352, nullptr, table.data(), nullptr, &status);
  fits_read_col(fits.file(), TFLOAT, 3, 1, 1, 352, nullptr, from_label.data(), nullptr, &status);
  fits_read_col(fits.file(), TSTRING, 4, 1, 1, 352, nullptr, names.data(), nullptr, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(bands[351], 351);
  EXPECT_EQ(table[351], band_wavelengths[351]);  // 5.10800, as the file names keep it
  EXPECT_EQ(from_label[351], 5.1225f);           // the label's own value
  EXPECT_EQ(from_label[0], 1.0f);
  EXPECT_EQ(std::string(names[96]), "cube - band 96.png");

  // A label without 352 band centres gives NaN for each.
  label.band_center_text.clear();
  fits_reader without(encode_fits_cube(band_planes(frame, label), label, facts).bytes);
  fits_movnam_hdu(without.file(), BINARY_TBL, const_cast<char*>("BANDS"), 0, &status);
  fits_read_col(without.file(), TFLOAT, 3, 1, 1, 352, nullptr, from_label.data(), nullptr, &status);
  EXPECT_TRUE(std::isnan(from_label[0]));
  EXPECT_TRUE(std::isnan(from_label[351]));
}

}  // namespace
}  // namespace lamina
