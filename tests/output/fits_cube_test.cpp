#include "output/fits_cube.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

  // Makes the unit named `name` (or the primary, for "") the current one.
  bool move_to(const char* name) {
    int status = 0;
    if (*name == '\0') return fits_movabs_hdu(file_, 1, nullptr, &status) == 0;
    return fits_movnam_hdu(file_, ANY_HDU, const_cast<char*>(name), 0, &status) == 0;
  }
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
  // The current unit's header cards, without their trailing blanks.
  std::vector<std::string> cards() {
    int count = 0, status = 0;
    fits_get_hdrspace(file_, &count, nullptr, &status);
    std::vector<std::string> result;
    for (int i = 1; i <= count; ++i) {
      char card[FLEN_CARD] = "";
      fits_read_record(file_, i, card, &status);
      std::string text(card);
      text.erase(text.find_last_not_of(' ') + 1);
      result.push_back(text);
    }
    return result;
  }
  // The shape of the current unit's image.
  std::vector<long> image_shape(int& bitpix) {
    int axes_count = 0, status = 0;
    long axes[3] = {0, 0, 0};
    fits_get_img_param(file_, 3, &bitpix, &axes_count, axes, &status);
    return std::vector<long>(axes, axes + axes_count);
  }

 private:
  fits_bytes bytes_;
  void* buffer_;
  std::size_t size_;
  fitsfile* file_ = nullptr;
  int status_ = 0;
};

bool header_has(const std::vector<std::string>& cards, const std::string& part) {
  for (const std::string& card : cards) {
    if (card.find(part) != std::string::npos) return true;
  }
  return false;
}

std::uint32_t bits_of(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

constexpr int WIDTH = 5, HEIGHT = 3, X = 20, Z = 30;  // samples 21-25, lines 31-33 from 1
const std::string SOLAR_DIGEST(64, 'c');

// A small asymmetric swath with every quality flag somewhere, label texts
// in quotes, a VIS channel switched off (exposure -999), long texts that
// leave no room for their comments, and the facts lamina-batch gives.
struct small_cube {
  cube_label label = test::test_label(WIDTH, HEIGHT, X, Z);
  spectral_frame frame = test::numbered_frame();
  swath_quality quality{WIDTH, HEIGHT};
  fits_cube_facts facts;

  small_cube() {
    label.sampling_mode_vis = "\"HI-RES\"";
    label.background_mode_ir = "\"ZERO_SUB\"";
    label.exposure_vis = -999.0f;
    label.exposure_ir = 2.5f;
    std::string centers = "(";
    for (int b = 0; b < FRAME_BANDS; ++b)
      centers += (b == 351 ? "5.12250" : "1.0") + std::string(b < 351 ? "," : ")");
    label.band_center_text = centers;
    label.identity.target_name = std::string(60, 'T');
    label.identity.start_time = "2009-120T06:12:43.001Z";
    frame.at(X, Z, 7) = 0.123456789f;  // a value the x 10 and truncation of the images would lose
    frame.at(X + 1, Z, 8) = -2.5f;
    quality.at(0, 0, 0) = QUALITY_NULL;
    quality.at(4, 2, 351) = QUALITY_HIGH_SATURATION;
    quality.at(1, 2, 100) = QUALITY_LOW_SATURATION;
    quality.at(3, 1, 7) = QUALITY_MISSING;
    quality.at(2, 0, 50) = QUALITY_CLIPPED;  // a measurement: its value stays
    facts.cube_path = "/archive/a rather long folder name for the continue cards/2004/cube.qub";
    facts.program = "lamina-batch 0.3";
    facts.scale_factor = 0.5f;
    facts.stages[static_cast<std::size_t>(calib_stage::solar)] = {stage_status::ran, "calib/solar.qub", 0};
    facts.stage_files[static_cast<std::size_t>(calib_stage::solar)] = {"/work/calib/solar.qub", SOLAR_DIGEST};
    facts.stages[static_cast<std::size_t>(calib_stage::vis_dark)] = {stage_status::not_needed, "", 0};
    facts.stages[static_cast<std::size_t>(calib_stage::ir_responsivity)] = {
        stage_status::not_opened, "calib/a calibration folder with a long name/ir_perf.qub", 2};
    facts.stage_files[static_cast<std::size_t>(calib_stage::ir_responsivity)] = {
        "/work/calib/a calibration folder with a long name/ir_perf.qub", ""};
    facts.quality = &quality;
    for (int b = 0; b < FRAME_BANDS; ++b)
      facts.band_files.push_back("cube - band " + std::to_string(b) + ".png");
  }

  encoded_fits encode() const { return encode_fits_cube(frame, label, facts); }
};

// The swath alone, NaN exactly where the flags say no measurement and the
// chain's value bit for bit elsewhere; the flags as they are; both mapped
// to frame samples, lines and wavelengths; the label values and the BANDS
// table.
TEST(FitsCube, HoldsTheSwathItsQualityAndTheirAxes) {
  const small_cube cube;
  encoded_fits encoded = cube.encode();
  ASSERT_EQ(encoded.error, "");
  fits_reader fits(std::move(encoded.bytes));
  ASSERT_EQ(fits.status(), 0);

  const std::size_t count = static_cast<std::size_t>(WIDTH) * HEIGHT * FRAME_BANDS;
  int bitpix = 0;
  EXPECT_EQ(fits.image_shape(bitpix), (std::vector<long>{WIDTH, HEIGHT, FRAME_BANDS}));
  EXPECT_EQ(bitpix, FLOAT_IMG);
  std::vector<float> values(count);
  int status = 0;
  fits_read_img(fits.file(), TFLOAT, 1, static_cast<LONGLONG>(count), nullptr, values.data(), nullptr,
                &status);
  ASSERT_EQ(status, 0);
  int wrong = 0, nans = 0;
  for (int b = 0; b < FRAME_BANDS; ++b) {
    for (int l = 0; l < HEIGHT; ++l) {
      for (int s = 0; s < WIDTH; ++s) {
        const float value = values[static_cast<std::size_t>((b * HEIGHT + l) * WIDTH + s)];
        const bool no_data = (cube.quality.at(s, l, b) & QUALITY_NO_DATA) != 0;
        nans += std::isnan(value) ? 1 : 0;
        if (no_data ? !std::isnan(value) : bits_of(value) != bits_of(cube.frame.at(X + s, Z + l, b))) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nans, 4);
  EXPECT_EQ(values[7 * WIDTH * HEIGHT], 0.123456789f);

  // The flags tile-compressed, a tile per band plane, read as the image
  // they are.
  int image_type = 0, unit = 0;
  ASSERT_EQ(fits_movnam_hdu(fits.file(), IMAGE_HDU, const_cast<char*>("QUALITY"), 0, &status), 0);
  fits_get_hdu_num(fits.file(), &unit);
  EXPECT_EQ(unit, 2);
  fits_get_hdu_type(fits.file(), &image_type, &status);
  EXPECT_EQ(image_type, IMAGE_HDU);
  EXPECT_EQ(fits_is_compressed_image(fits.file(), &status), 1);
  EXPECT_EQ(fits.text("ZCMPTYPE"), "RICE_1");
  EXPECT_EQ(fits.number("ZTILE3"), 1);
  EXPECT_EQ(fits.number("WCSAXES"), 3);
  EXPECT_EQ(fits.image_shape(bitpix), (std::vector<long>{WIDTH, HEIGHT, FRAME_BANDS}));
  EXPECT_EQ(bitpix, BYTE_IMG);
  std::vector<std::uint8_t> flags(count);
  fits_read_img(fits.file(), TBYTE, 1, static_cast<LONGLONG>(count), nullptr, flags.data(), nullptr, &status);
  EXPECT_EQ(flags, std::vector<std::uint8_t>(cube.quality.data(), cube.quality.data() + count));
  EXPECT_EQ(fits.text("QFLAG2"), "NULL: no data taken");
  EXPECT_EQ(fits.text("QFLAG16"), "missing: beyond the end of the file");

  // Array indices from 1 to frame samples and lines from 1, band indices
  // through the table to wavelengths, on both images.
  const struct {
    const char* key;
    const char* text;
    double number;
  } axes[] = {{"CTYPE1", "SAMPLE", NAN},  {"CRPIX1", nullptr, 1},    {"CRVAL1", nullptr, X + 1},
              {"CDELT1", nullptr, 1},     {"CTYPE2", "LINE", NAN},   {"CRPIX2", nullptr, 1},
              {"CRVAL2", nullptr, Z + 1}, {"CDELT2", nullptr, 1},    {"CTYPE3", "WAVE-TAB", NAN},
              {"CUNIT3", "um", NAN},      {"CRPIX3", nullptr, 1},    {"CRVAL3", nullptr, 1},
              {"CDELT3", nullptr, 1},     {"PS3_0", "WCS-TAB", NAN}, {"PS3_1", "COORDS", NAN}};
  for (const char* unit : {"", "QUALITY"}) {
    ASSERT_TRUE(fits.move_to(unit));
    for (const auto& axis : axes) {
      if (axis.text != nullptr) {
        EXPECT_EQ(fits.text(axis.key), axis.text) << unit << " " << axis.key;
      } else {
        EXPECT_EQ(fits.number(axis.key), axis.number) << unit << " " << axis.key;
      }
    }
  }
  ASSERT_TRUE(fits.move_to("WCS-TAB"));
  long rows = 0;
  fits_get_num_rows(fits.file(), &rows, &status);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(fits.text("TTYPE1"), "COORDS");
  EXPECT_EQ(fits.text("TFORM1"), "352E");
  EXPECT_EQ(fits.text("TDIM1"), "(1,352)");
  EXPECT_EQ(fits.text("TUNIT1"), "um");
  std::vector<float> coordinates(FRAME_BANDS);
  fits_read_col(fits.file(), TFLOAT, 1, 1, 1, FRAME_BANDS, nullptr, coordinates.data(), nullptr, &status);
  // The label's band centres, which it lists for all 352 bands; a label
  // without them gets the built-in table.
  EXPECT_EQ(coordinates, band_centers(cube.label));
  {
    small_cube plain;
    plain.label.band_center_text.clear();
    fits_reader plain_fits(plain.encode().bytes);
    ASSERT_TRUE(plain_fits.move_to("WCS-TAB"));
    int plain_status = 0;
    fits_read_col(plain_fits.file(), TFLOAT, 1, 1, 1, FRAME_BANDS, nullptr, coordinates.data(), nullptr,
                  &plain_status);
    EXPECT_EQ(coordinates, std::vector<float>(band_wavelengths.begin(), band_wavelengths.end()));
  }

  // The label values, texts without their quotes; no exposure where the
  // label has none to give, and no unit for a value that has none.
  ASSERT_TRUE(fits.move_to(""));
  EXPECT_EQ(fits.text("CUBE"), cube.facts.cube_path);
  EXPECT_EQ(fits.number("SWATHW"), WIDTH);
  EXPECT_EQ(fits.number("SWATHH"), HEIGHT);
  EXPECT_EQ(fits.number("XOFFSET"), X + 1);
  EXPECT_EQ(fits.number("ZOFFSET"), Z + 1);
  EXPECT_EQ(fits.text("SAMPVIS"), "HI-RES");
  EXPECT_EQ(fits.text("SAMPIR"), "NORMAL");
  EXPECT_EQ(fits.text("BKGIR"), "ZERO_SUB");
  EXPECT_EQ(fits.text("EXPVIS"), "<missing>");
  EXPECT_EQ(fits.number("EXPIR"), 2.5);
  EXPECT_EQ(fits.text("BUNIT"), "<missing>");
  EXPECT_EQ(fits.number("SCALE"), 0.5);
  EXPECT_EQ(fits.text("ORIGIN"), "LAMINA");
  EXPECT_EQ(fits.text("STAGE SOLAR"), "ran");
  EXPECT_EQ(fits.text("FILE SOLAR"), "calib/solar.qub");
  EXPECT_EQ(fits.text("STAGE VIS_DARK"), "not needed");
  EXPECT_EQ(fits.text("FILE VIS_DARK"), "<missing>");
  EXPECT_EQ(fits.text("PROGRAM"), "lamina-batch 0.3");
  EXPECT_EQ(fits.text("DATE").size(), 19u);
  const std::vector<std::string> cards = fits.cards();
  EXPECT_TRUE(header_has(cards, "COMMENT No EXPVIS: the label gives the VIS exposure as -999"));
  EXPECT_TRUE(header_has(cards, "HISTORY solar: ran, file /work/calib/solar.qub"));
  EXPECT_TRUE(header_has(cards, "HISTORY sha256 " + SOLAR_DIGEST));
  EXPECT_TRUE(header_has(cards, "HISTORY ir_responsivity: file not opened, file /work/calib/a calibration"));

  ASSERT_TRUE(fits.move_to("BANDS"));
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
  small_cube without;
  without.label.band_center_text.clear();
  fits_reader other(without.encode().bytes);
  ASSERT_TRUE(other.move_to("BANDS"));
  fits_read_col(other.file(), TFLOAT, 3, 1, 1, 352, nullptr, from_label.data(), nullptr, &status);
  EXPECT_TRUE(std::isnan(from_label[0]));
  EXPECT_TRUE(std::isnan(from_label[351]));

  // Flags of another swath are refused, not read past.
  small_cube mismatched;
  const swath_quality narrower(WIDTH - 1, HEIGHT);
  mismatched.facts.quality = &narrower;
  const encoded_fits refused = encode_fits_cube(mismatched.frame, mismatched.label, mismatched.facts);
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_EQ(refused.error, "the quality flags do not cover the swath");
}

// Each identity keyword stands exactly when the label has its value: none
// for a label without them, each alone for a label with one.
TEST(FitsCube, IdentityKeywordsStandWhereTheLabelHasThem) {
  const struct {
    std::string cube_identity::*field;
    const char* label_value;
    const char* key;
    const char* value;
  } identity[] = {
      {&cube_identity::start_time, "2009-120T06:12:43.001Z", "DATE-OBS", "2009-04-30T06:12:43.001"},
      {&cube_identity::stop_time, "2008-366", "DATE-END", "2008-12-31"},
      {&cube_identity::target_name, "SATURN", "OBJECT", "SATURN"},
      {&cube_identity::instrument_id, "SPECTROMETER", "INSTRUME", "SPECTROMETER"},
      {&cube_identity::instrument_host_name, "ORBITER", "TELESCOP", "ORBITER"},
      {&cube_identity::observation_id, "SAMPLE_120_SATURN_001", "OBS_ID", "SAMPLE_120_SATURN_001"},
      {&cube_identity::product_id, "1_1620000781.123", "PRODUCT", "1_1620000781.123"},
      {&cube_identity::spacecraft_clock_start_count, "1/1620000781.123", "SCLK", "1/1620000781.123"},
      {&cube_identity::mission_name, "SAMPLE MISSION", "MISSION", "SAMPLE MISSION"},
  };
  const spectral_frame frame = test::numbered_frame();
  fits_cube_facts facts;
  facts.band_files.assign(FRAME_BANDS, "band.png");
  const int rows = static_cast<int>(std::size(identity));
  for (int given = -1; given < rows; ++given) {
    cube_label label = test::test_label(1, 2, 63, 62);
    if (given >= 0) label.identity.*identity[given].field = identity[given].label_value;
    fits_reader fits(encode_fits_cube(frame, label, facts).bytes);
    ASSERT_EQ(fits.status(), 0);
    for (int key = 0; key < rows; ++key) {
      EXPECT_EQ(fits.text(identity[key].key), key == given ? identity[key].value : "<missing>")
          << identity[key].key << " with " << (given < 0 ? "none" : identity[given].key) << " given";
    }
  }
  // A start time that is no time gives no DATE-OBS, and a comment says so.
  cube_label label = test::test_label(1, 2, 63, 62);
  label.identity.start_time = "2009-366T00:00:00";
  fits_reader fits(encode_fits_cube(frame, label, facts).bytes);
  EXPECT_EQ(fits.text("DATE-OBS"), "<missing>");
  EXPECT_TRUE(header_has(fits.cards(), "COMMENT No DATE-OBS: the label's START_TIME, 2009-366T00:00:00,"));
}

// Identity texts of any length and content come back from CFITSIO's reader
// as written: printable ASCII, the quote and other bytes %XX, continued on
// CONTINUE cards that keep their case, a text that astropy would take for a
// record-valued card over two cards. (astropy reads them all as written:
// tests/python/test_labels.py.)
TEST(FitsCube, AnyIdentityTextReadsBack) {
  const std::string long_name(300, 'T');
  const std::string equals = std::string(67, 'x') + "lOWER=case MODE=fast";
  const struct {
    std::string text;
    std::string read;
    const char* card;  // one of its cards, or ""
  } cases[] = {
      {long_name, long_name, ""},
      {equals, equals, "CONTINUE  'lOWER=case MODE=fast'"},
      {std::string(60, 'x') + "lOWER=case A = b", std::string(60, 'x') + "lOWER=case A = b",
       "CONTINUE  'ase A = b'"},
      {"SHORT&", "SHORT&", "OBJECT  = 'SHORT&  '"},
      {"ONE CARD&", "ONE CARD&", "OBJECT  = 'ONE CARD&'"},
      // The text's own '&', the marker and an empty card closing them:
      // CFITSIO's reader keeps the marker.
      {std::string(70, 'P') + "&", std::string(70, 'P') + "&&", "CONTINUE  'PPP&&'"},
      {"it's 'Titan' / a moon", "it%27s %27Titan%27 / a moon", ""},
      {"AXIS.1: 1", "AXIS.1: 1", "OBJECT  = 'AXIS.1: &'"},
      {"caf\xE9 100%", "caf%E9 100%25", ""},
  };
  const spectral_frame frame = test::numbered_frame();
  fits_cube_facts facts;
  facts.band_files.assign(FRAME_BANDS, "band.png");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cube_label label = test::test_label(1, 2, 63, 62);
    label.identity.target_name = c.text;
    fits_reader fits(encode_fits_cube(frame, label, facts).bytes);
    ASSERT_EQ(fits.status(), 0);
    EXPECT_EQ(fits.text("OBJECT"), c.read);
    if (*c.card != '\0') {
      EXPECT_TRUE(header_has(fits.cards(), c.card));
    }
  }
}

// Every unit's CHECKSUM and DATASUM verify, and no header comment is cut
// short: a keyword's comment ends before column 80 (CFITSIO cuts one that
// does not fit), and a COMMENT or HISTORY card that fills its line goes on
// with a blank on the next, never in the middle of a word.
TEST(FitsCube, EveryUnitVerifiesAndNoCommentIsCut) {
  const small_cube cube;
  fits_reader fits(cube.encode().bytes);
  ASSERT_EQ(fits.status(), 0);
  int units = 0, status = 0;
  fits_get_num_hdus(fits.file(), &units, &status);
  EXPECT_EQ(units, 4);
  int cut = 0, with_comment = 0;
  for (int unit = 1; unit <= units; ++unit) {
    fits_movabs_hdu(fits.file(), unit, nullptr, &status);
    int data_ok = 0, unit_ok = 0;
    fits_verify_chksum(fits.file(), &data_ok, &unit_ok, &status);
    EXPECT_EQ(data_ok, 1) << "unit " << unit;
    EXPECT_EQ(unit_ok, 1) << "unit " << unit;
    const std::vector<std::string> cards = fits.cards();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const std::string& card = cards[i];
      const std::string key = card.substr(0, 8);
      if (key == "COMMENT " || key == "HISTORY ") {
        const bool goes_on = i + 1 < cards.size() && cards[i + 1].compare(0, 8, key) == 0 &&
                             cards[i + 1].size() > 8 && cards[i + 1][8] == ' ';
        if (card.size() == 80 && !goes_on) ADD_FAILURE() << "cut: " << card;
        continue;
      }
      // A CONTINUE card parsed as a keyword of its own.
      std::string parsed = card;
      if (key == "CONTINUE") parsed.replace(8, 2, "= ");
      char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
      int parse_status = 0;
      fits_parse_value(parsed.data(), value, comment, &parse_status);
      if (comment[0] == '\0') continue;
      ++with_comment;
      if (card.size() >= 80) {
        ++cut;
        ADD_FAILURE() << "cut: " << card;
      }
    }
  }
  EXPECT_EQ(cut, 0);
  EXPECT_GT(with_comment, 60);

  // Flags in every band plane, each plane its own tile: every tile reads
  // back, and the units still verify.
  {
    small_cube flagged;
    for (int b = 0; b < FRAME_BANDS; ++b) {
      for (int l = 0; l < HEIGHT; ++l) {
        for (int s = 0; s < WIDTH; ++s) {
          if ((s + 2 * l + b) % 7 == 0) flagged.quality.at(s, l, b) = QUALITY_NULL;
        }
      }
    }
    fits_reader flagged_fits(flagged.encode().bytes);
    ASSERT_EQ(flagged_fits.status(), 0);
    for (int unit = 1; unit <= 4; ++unit) {
      int flagged_status = 0, data_ok = 0, unit_ok = 0;
      fits_movabs_hdu(flagged_fits.file(), unit, nullptr, &flagged_status);
      fits_verify_chksum(flagged_fits.file(), &data_ok, &unit_ok, &flagged_status);
      EXPECT_EQ(data_ok + unit_ok, 2) << "unit " << unit;
    }
    ASSERT_TRUE(flagged_fits.move_to("QUALITY"));
    const std::size_t count = static_cast<std::size_t>(WIDTH) * HEIGHT * FRAME_BANDS;
    std::vector<std::uint8_t> flags(count);
    int read_status = 0;
    fits_read_img(flagged_fits.file(), TBYTE, 1, static_cast<LONGLONG>(count), nullptr, flags.data(), nullptr,
                  &read_status);
    EXPECT_EQ(read_status, 0);
    EXPECT_EQ(flags, std::vector<std::uint8_t>(flagged.quality.data(), flagged.quality.data() + count));
  }

  // The whole frame's flags, all 0, take a few bytes a band: the file is
  // the values' 5.8 MB and little more.
  cube_label whole = test::test_label(FRAME_SAMPLES, FRAME_LINES, 0, 0);
  const swath_quality none(FRAME_SAMPLES, FRAME_LINES);
  fits_cube_facts facts = cube.facts;
  facts.quality = &none;
  encoded_fits frame_file = encode_fits_cube(cube.frame, whole, facts);
  const std::size_t values_bytes = std::size_t{FRAME_SAMPLES} * FRAME_LINES * FRAME_BANDS * sizeof(float);
  EXPECT_GT(frame_file.bytes.size(), values_bytes);
  EXPECT_LT(frame_file.bytes.size(), values_bytes + 64 * 1024);
  fits_reader frame_fits(std::move(frame_file.bytes));
  ASSERT_TRUE(frame_fits.move_to("QUALITY"));
  int frame_status = 0, data_ok = 0, unit_ok = 0;
  fits_verify_chksum(frame_fits.file(), &data_ok, &unit_ok, &frame_status);
  EXPECT_EQ(data_ok + unit_ok, 2);

  // Encoded again, into memory that held the earlier files, the file has
  // its own four units and nothing of theirs.
  for (int again = 0; again < 3; ++again) {
    fits_reader next(cube.encode().bytes);
    int next_units = 0;
    fits_get_num_hdus(next.file(), &next_units, &status);
    EXPECT_EQ(next_units, 4);
  }
}

}  // namespace
}  // namespace lamina
