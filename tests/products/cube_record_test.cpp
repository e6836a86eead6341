// lamina-batch's full-precision products: the FITS file and the per-cube
// record, and how --skip-existing reads the record.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "conversion/convert.h"
#include "output/band_writer.h"
#include "products/file_digest.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class CubeRecord : public ::testing::Test {
 protected:
  test::program_result batch(const std::string& arguments) {
    return dir_.run("lamina-batch", "-q " + arguments);
  }
  json record(const std::string& path) { return json::parse(std::ifstream(dir_ / path)); }

  test::program_dir dir_;
};

// Does each converted cube get its FITS file and a record with the cube's
// and the calibration files' digests, the label values, each stage, and per
// band both wavelengths and the statistics of its calibrated values over the
// swath? Does a refused
// cube get no FITS file and a record that says why?
TEST_F(CubeRecord, EachCubeGetsItsRecordAndFitsFile) {
  sample_cube_options swath;
  swath.swath_width = 16;
  swath.swath_height = 8;
  swath.x_offset = 11;
  swath.z_offset = 21;
  dir_.make_cube("cubes/a.qub", swath);
  test::write_text(dir_ / "cubes/bad.qub", "END\r\n");
  EXPECT_EQ(batch("--fits -o out cubes").status, 1);

  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out/a.fits"));
  const json a = record("out/a.json");
  EXPECT_EQ(a["program"], "lamina-batch");
  EXPECT_EQ(a["version"], "0.3");
  EXPECT_EQ(a["outcome"], "converted");
  EXPECT_EQ(a["messages"], json::array());
  EXPECT_EQ(a["format"], 2);
  // Paths are relative to the record's folder, but for the cube's absolute
  // path and the calibration files, which are not part of the archive.
  // Each file's stamp, where the system's stamps show every write, is the
  // one it bears: while it bears it, it is unchanged.
  const auto stamped = [](json entry, const std::string& path) {
    if (const std::optional<file_stamp> stamp = stamp_of(path))
      entry["stamp"] = json::parse(stamp_json(*stamp).dump());
    return entry;
  };
  const file_digest cube = digest_file(dir_ / "cubes/a.qub");
  EXPECT_EQ(a["cube"], stamped({{"path", test::native("../cubes/a.qub")},
                                {"size", cube.size},
                                {"sha256", cube.sha256},
                                {"absolute_path", (dir_.path() / "cubes" / "a.qub").string()}},
                               dir_ / "cubes/a.qub"));
  EXPECT_EQ(a["settings"], (json{{"scale_factor", 1.0},
                                 {"compression", "2"},
                                 {"fits", true},
                                 {"preview", false},
                                 {"envi", false},
                                 {"viewer", false},
                                 {"rgb", "default"}}));
  // Every product file with its size and digest as written.
  const json& products = a["products"];
  for (const char* absent : {"composite", "bands", "spectrum"})
    EXPECT_EQ(products[absent], nullptr) << absent;
  ASSERT_EQ(products["fits"].size(), 1u);
  ASSERT_EQ(products["images"].size(), 352u);
  for (const json& file : {products["fits"][0], products["images"][0], products["images"][351]}) {
    const std::string path = dir_ / ("out/" + file["path"].get<std::string>());
    const file_digest written = digest_file(path);
    EXPECT_EQ(file,
              stamped({{"path", file["path"]}, {"size", written.size}, {"sha256", written.sha256}}, path));
  }
  EXPECT_EQ(products["fits"][0]["path"], "a.fits");
  EXPECT_EQ(products["images"][351]["path"], "a - [351] 5.10800.png");
  EXPECT_EQ(a["label"]["swath_width"], 16);
  EXPECT_EQ(a["label"]["x_offset"], 11);
  EXPECT_EQ(a["label"]["sampling_mode_vis"], "NORMAL");  // without the label's quotes
  EXPECT_EQ(a["label"]["exposure_ir"], 160.0);
  ASSERT_EQ(a["stages"].size(), 7u);
  EXPECT_EQ(a["stages"][0], (json{{"stage", "vis_dark"}, {"outcome", "not needed"}, {"file", nullptr}}));
  const file_digest solar = digest_file((test::sample_calib_dir() / "solar.qub").string());
  EXPECT_EQ(a["stages"][6], (json{{"stage", "solar"},
                                  {"outcome", "ran"},
                                  {"file",
                                   {{"path", (dir_.path() / "calib" / "solar.qub").string()},
                                    {"size", solar.size},
                                    {"sha256", solar.sha256}}}}));

  ASSERT_EQ(a["bands"].size(), 352u);
  EXPECT_EQ(a["bands"][351]["wavelength"], 5.108);
  EXPECT_EQ(a["bands"][351]["label_wavelength"], 5.1225);  // the file name keeps 5.10800
  // The calibrated values over the swath, from a conversion of our own.
  calib_source calib(test::sample_calib_dir().string());
  const conversion_result again = calibrate_cube({dir_ / "cubes/a.qub", "", 1.0f, calib});
  ASSERT_EQ(again.status, conversion_status::calibrated);
  for (const int band : {0, 95, 200, 351}) {
    SCOPED_TRACE(band);
    const json& entry = a["bands"][static_cast<std::size_t>(band)];
    EXPECT_EQ(entry["band"], band);
    EXPECT_EQ(entry["file"], fs::path(band_file_name("a.qub", "", band)).string());
    std::vector<double> values;
    for (int l = 20; l < 28; ++l) {
      for (int s = 10; s < 26; ++s) values.push_back(again.frame->at(s, l, band));
    }
    double sum = 0.0;
    for (const double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0.0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    EXPECT_EQ(entry["valid"], 128);
    for (const char* none : {"clipped", "null", "saturated", "missing", "not_finite"})
      EXPECT_EQ(entry[none], 0);
    EXPECT_EQ(entry["min"], *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(entry["max"], *std::max_element(values.begin(), values.end()));
    EXPECT_NEAR(entry["mean"].get<double>(), mean, 1e-9 * std::abs(mean));
    EXPECT_NEAR(entry["std"].get<double>(), std::sqrt(squares / 128.0), 1e-6 * std::sqrt(squares / 128.0));
  }

  EXPECT_FALSE(fs::exists(dir_.path() / "out/bad.fits"));
  const json bad = record("out/bad.json");
  EXPECT_EQ(bad["outcome"], "failed");
  EXPECT_EQ(bad["messages"].back().get<std::string>().rfind("label refused: The label does not set ^QUBE", 0),
            0u);
  EXPECT_EQ(bad["cube"]["size"], 5);
  EXPECT_EQ(bad["stages"], json::array());
  EXPECT_EQ(bad["bands"], json::array());
}

// Does the record count each kind of position a band holds, and leave
// every no-data position out of its statistics? A cube with NULL positions,
// a saturated position, its VIS channel switched off, negative counts and a
// core cut short; its identity as the label gives it, times in calendar
// form, texts without quotes, "not applicable" as null.
TEST_F(CubeRecord, StatisticsLeaveOutNoData) {
  sample_cube_options o;
  o.swath_width = 10;
  o.swath_height = 6;
  o.x_offset = 3;
  o.z_offset = 5;
  o.null_fraction = 0.2;               // 12 positions, every band
  o.saturated = swath_position{4, 2};  // one position
  o.vis_off = true;                    // every VIS count NULL, exposure -999, sampling N/A
  o.negative_fraction = 0.1;
  o.cut_core = 0.9;  // the last lines' samples missing
  o.identity = sample_identity();
  dir_.make_cube("cubes/a.qub", o);
  EXPECT_EQ(batch("-o out cubes").status, 1);  // the cut core is a problem
  const json a = record("out/a.json");
  EXPECT_EQ(a["outcome"], "with problems");
  EXPECT_EQ(a["label"]["sampling_mode_vis"], nullptr);
  EXPECT_EQ(a["label"]["exposure_vis"], nullptr);
  EXPECT_EQ(a["label"]["sampling_mode_ir"], "NORMAL");
  EXPECT_EQ(a["identity"]["target_name"], "SATURN");
  EXPECT_EQ(a["identity"]["start_time"], "2009-04-30T06:12:43.001");
  EXPECT_EQ(a["identity"]["observation_id"], "SAMPLE_120_SATURN_001");

  calib_source calib(test::sample_calib_dir().string());
  const conversion_result again = calibrate_cube({dir_ / "cubes/a.qub", "", 1.0f, calib});
  ASSERT_EQ(again.status, conversion_status::calibrated);
  int missing_somewhere = 0, clipped_somewhere = 0;
  for (int band = 0; band < FRAME_BANDS; ++band) {
    SCOPED_TRACE(band);
    const json& entry = a["bands"][static_cast<std::size_t>(band)];
    const int kinds = entry["valid"].get<int>() + entry["null"].get<int>() + entry["saturated"].get<int>() +
                      entry["missing"].get<int>() + entry["not_finite"].get<int>();
    EXPECT_EQ(kinds, 60);
    missing_somewhere += entry["missing"].get<int>();
    clipped_somewhere += entry["clipped"].get<int>();
    if (band < VIS_BANDS) {
      EXPECT_EQ(entry["valid"], 0);  // switched off: no statistics at all
      EXPECT_EQ(entry["mean"], nullptr);
      EXPECT_EQ(entry["min"], nullptr);
      continue;
    }
    // The measured positions, read independently from the quality flags.
    double least = INFINITY, sum = 0.0;
    int valid = 0, saturated = 0;
    for (int l = 0; l < 6; ++l) {
      for (int s = 0; s < 10; ++s) {
        const std::uint8_t flag = again.quality->at(s, l, band);
        saturated += (flag & QUALITY_HIGH_SATURATION) != 0;
        if ((flag & QUALITY_NO_DATA) != 0) continue;
        const double v = again.frame->at(3 - 1 + s, 5 - 1 + l, band);
        least = std::min(least, v);
        sum += v;
        ++valid;
      }
    }
    EXPECT_EQ(entry["valid"], valid);
    EXPECT_EQ(entry["saturated"], saturated);
    if (valid > 0) {
      EXPECT_EQ(entry["min"], least);
      EXPECT_NEAR(entry["mean"].get<double>(), sum / valid, 1e-9 * std::abs(sum / valid));
    }
  }
  EXPECT_GT(missing_somewhere, 0);
  EXPECT_GT(clipped_somewhere, 0);
}

// A FITS file that cannot be written fails its cube like an image: the
// cube's images are taken back and its record says why.
TEST_F(CubeRecord, FitsFileThatCannotBeWrittenFailsTheCube) {
  dir_.make_cube("cubes/a.qub");
  fs::create_directories(dir_.path() / "out/a.fits");  // a folder in its place
  const test::program_result result = batch("--fits -o out cubes");
  EXPECT_EQ(result.status, 1);
  // A folder in a product's place is named as such on every system (the
  // rename refuses the taken name, and the folder is told apart).
  const std::string folder_as_file = "Is a directory";
  EXPECT_NE(result.output.find("FAILED " + test::native("cubes/a.qub") + ": cannot create its FITS file " +
                               test::native("out/a.fits") + ": " + folder_as_file + "\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(dir_.image_count("out"), 0u);
  EXPECT_EQ(record("out/a.json")["outcome"], "failed");
}

// Does --skip-existing skip a cube only when all its record says verifies
// now: the same settings, version and calibration files, this very cube,
// the full chain of stages, and every product file as written? A record
// that is not what this version writes (a field of the wrong type, nested
// without bound) means "convert again", with one line saying why; it never
// stops the run.
TEST_F(CubeRecord, SkipExistingTrustsOnlyWhatItVerifies) {
  dir_.make_cube("cubes/a.qub");
  test::link_calib_files(dir_.path() / "mine");  // a calibration folder one file of which changes
  const std::string same = "--calib mine --fits -o out";
  ASSERT_EQ(batch(same + " cubes").status, 0);
  const auto edit_record = [this](const std::function<void(nlohmann::ordered_json&)>& edit) {
    return [this, edit] {
      nlohmann::ordered_json record = nlohmann::ordered_json::parse(std::ifstream(dir_ / "out/a.json"));
      edit(record);
      test::write_text(dir_ / "out/a.json", record.dump());
    };
  };
  const auto change_file = [this](const std::string& name,
                                  const std::function<void(const fs::path&)>& change) {
    return [this, name, change] { change(dir_.path() / name); };
  };
  const std::string image = "out/" + fs::path(band_file_name("a.qub", "", 100)).string();
  const auto flip_a_byte = [](const fs::path& file) {
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekg(200);
    const char old = static_cast<char>(bytes.get());
    bytes.seekp(200).put(static_cast<char>(old ^ 0x20));
  };
  const std::string converted = "Converted 1 (0 with problems), skipped 0, failed 0";
  const struct {
    const char* what;
    std::function<void()> change;
    std::string arguments;
    std::string summary;
    std::string why;  // the line that says why it is converted again
  } cases[] = {
      {"nothing changed", [] {}, same, "Converted 0 (0 with problems), skipped 1, failed 0", ""},
      {"another scale", [] {}, same + " -s 0.5", converted, "its record has other settings"},
      {"without the FITS file", [] {}, "--calib mine -o out", converted, "its record has other settings"},
      {"another compression", [] {}, same + " --compression libpng", converted,
       "its record has other settings"},
      {"the FITS file gone", change_file("out/a.fits", [](const fs::path& f) { fs::remove(f); }), same,
       converted, "its FITS file " + test::native("out/a.fits") + " changed"},
      {"the FITS file emptied", change_file("out/a.fits", [](const fs::path& f) { fs::resize_file(f, 0); }),
       same, converted, "its FITS file " + test::native("out/a.fits") + " changed"},
      {"a band image cut short", change_file(image, [](const fs::path& f) { fs::resize_file(f, 100); }), same,
       converted, "its band image " + test::native(image) + " changed"},
      {"a band image with one byte changed", change_file(image, flip_a_byte), same, converted,
       "its band image " + test::native(image) + " changed"},
      {"the cube replaced by another of its name",
       [this] {
         sample_cube_options other;
         other.swath_width = 32;
         dir_.make_cube("cubes/a.qub", other);
       },
       same, converted, "the cube is not the one its record describes"},
      {"another program version", edit_record([](auto& r) { r["version"] = "0.2"; }), same, converted,
       "its record is of version 0.2"},
      {"no stages", edit_record([](auto& r) { r["stages"] = nlohmann::ordered_json::array(); }), same,
       converted, "its record lacks stages"},
      {"an outcome of the wrong type", edit_record([](auto& r) { r["outcome"] = 1; }), same, converted,
       "is not usable (its field outcome is not a text)"},
      {"a version of the wrong type", edit_record([](auto& r) { r["version"] = 3; }), same, converted,
       "is not usable (its field version is not a text)"},
      {"stages of the wrong type", edit_record([](auto& r) { r["stages"] = {1}; }), same, converted,
       "is not usable (its field stages holds an entry that is not an object)"},
      {"nested 200,000 deep",
       [this] {
         std::string text = test::read_text(dir_ / "out/a.json");
         text.insert(text.rfind('}'), ", \"deep\": " + std::string(200000, '[') + std::string(200000, ']'));
         test::write_text(dir_ / "out/a.json", text);
       },
       same, converted, "nests deeper than any record"},
      {"a calibration file changed",
       [this] {
         const fs::path solar = dir_.path() / "mine/solar.qub";
         fs::remove(solar);
         fs::copy_file(test::sample_calib_dir() / "solar.qub", solar);
         std::fstream(solar, std::ios::in | std::ios::out | std::ios::binary).seekp(100000).put('\x01');
       },
       same, converted, "the calibration file solar.qub changed"},
      {"stamps of other files, as in a copied archive: the files' bytes verify them",
       edit_record([](auto& r) {
         r["cube"]["stamp"]["inode"] = "1";
         for (auto& files : r["products"])
           for (auto& file : files) file["stamp"]["inode"] = "1";
       }),
       same, "Converted 0 (0 with problems), skipped 1, failed 0", ""},
      {"nothing changed since", [] {}, same, "Converted 0 (0 with problems), skipped 1, failed 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const test::program_result result = dir_.run("lamina-batch", "--skip-existing " + c.arguments + " cubes");
    EXPECT_EQ(test::batch_summary(result), c.summary) << result.output;
    if (!c.why.empty()) {
      const std::size_t line = result.output.find("Converting again: ");
      EXPECT_NE(result.output.find(c.why, line), std::string::npos) << result.output;
    }
    // Back to the way the next case compares with.
    if (c.summary == converted) {
      ASSERT_EQ(batch(same + " cubes").status, 0);
    }
  }
}

// Only a regular file is read for its digest: a pipe would leave the record
// waiting for a writer that never comes.
TEST_F(CubeRecord, DigestReadsOnlyRegularFiles) {
  fs::create_directories(dir_.path() / "folder");
  EXPECT_FALSE(digest_file(dir_ / "folder").read);
  EXPECT_FALSE(digest_file(dir_ / "missing.qub").read);
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir_ / "pipe.qub").c_str(), 0600), 0);
  EXPECT_FALSE(digest_file(dir_ / "pipe.qub").read);
#endif
}

}  // namespace
}  // namespace lamina
