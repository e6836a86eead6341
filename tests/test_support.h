// Helpers shared by the tests: scratch directories, whole-program runs and
// small fixture cubes.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cube/cube_reader.h"
#include "platform/paths.h"
#include "program_runner.h"
#include "sample_cube.h"

namespace lamina::test {

namespace fs = std::filesystem;

// A fresh directory named after the running test and process, removed
// afterwards.
class scratch_dir {
 public:
  scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("lamina-") + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(process_id());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~scratch_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // A generated cube at `name`, its folders made.
  void make_cube(const std::string& name, const sample_cube_options& options = sample_cube_options()) const {
    fs::create_directories((path_ / name).parent_path());
    ASSERT_TRUE(write_sample_cube(*this / name, options));
  }

 private:
  fs::path path_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A path written with '/' as the programs print it on this platform: with
// the separator that the platform appends to folders ('\' on Windows).
inline std::string native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = PATH_SEPARATOR;
  }
  return path;
}

// `from` made available at `to`: a symbolic link on POSIX systems; on
// Windows (where making one takes a privilege) a copy. Not a hard link:
// Wine refuses to open any link of a file while another of its links is
// being deleted, so one test's folder removed would fail another test's
// opening of the same calibration file or program.
inline void link_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  fs::copy_file(from, to);
#else
  fs::create_symlink(fs::absolute(from), to);
#endif
}

// The calibration directory made by the sample generator: the one that
// ctest's setup test writes, or, for a test binary run on its own, the same
// folder written on first use.
inline const fs::path& sample_calib_dir() {
  static const fs::path path = [] {
    const fs::path dir = fs::absolute(LAMINA_TEST_CALIB);
    if (!fs::exists(dir / "solar.qub")) {  // the file written last
      fs::create_directories(dir);
      if (!write_sample_calib(dir.string())) ADD_FAILURE() << "cannot write " << dir;
    }
    return dir;
  }();
  return path;
}

// A new folder `to` with the generated calibration files (links to them,
// see link_file): every one but the file named `missing`, when given.
inline void link_calib_files(const fs::path& to, const std::string& missing = "") {
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(sample_calib_dir())) {
    if (entry.path().filename() != missing) link_file(entry.path(), to / entry.path().filename());
  }
}

// The generated calibration directory as the folder `to`: a symbolic link
// to it on POSIX systems, a folder of links to its files on Windows.
inline void link_sample_calib(const fs::path& to) {
#ifdef _WIN32
  link_calib_files(to);
#else
  fs::create_directory_symlink(sample_calib_dir(), to);
#endif
}

// A copy of the built program `built` as `program` in the folder `bin`
// (made), with the generated calibration directory at `calib`: a copy, so
// that the program looks for its calibration files beside itself, not
// beside the build's file.
inline void copy_program(const fs::path& built, const std::string& program, const fs::path& bin,
                         const fs::path& calib) {
  fs::create_directories(bin);
  fs::copy_file(built, bin / program_file_name(program));
  fs::create_directories(calib.parent_path());
  link_sample_calib(calib);
}

// A scratch directory with the built programs (links to them, see
// link_file) beside a calibration directory "calib": the generated one, or
// an empty one.
class program_dir : public scratch_dir {
 public:
  explicit program_dir(bool with_calib = true) {
    link_file(LAMINA_BIN, path() / program_file_name("lamina"));
#ifdef LAMINA_BATCH_BIN
    link_file(LAMINA_BATCH_BIN, path() / program_file_name("lamina-batch"));
#endif
    if (with_calib) {
      link_sample_calib(path() / "calib");
    } else {
      fs::create_directory(path() / "calib");
    }
  }

  // Runs the program `program` of this directory ("lamina" runs as
  // ./lamina) with its arguments, separated by spaces, in this directory.
  program_result run(const std::string& program, const std::string& arguments,
                     run_options options = {}) const {
    return run(program, words(arguments), std::move(options));
  }
  program_result run(const std::string& program, const std::vector<std::string>& arguments,
                     run_options options = {}) const {
    options.folder = path();
    return run_program("./" + program, arguments, options);
  }

  std::size_t image_count(const std::string& subdir) const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(path() / subdir)) {
      count += entry.path().extension() == ".png";
    }
    return count;
  }
};

#ifndef _WIN32
// A scratch directory whose program runs as the user nobody when the tests
// run as root: root may write anywhere, so a refused write needs another
// user. That user must reach everything the program reads, and the build
// folder may lie in a folder only its owner can enter (a clone under /root,
// or in a mktemp -d folder): the directory holds copies, not links into the
// build folder, of the built program and of the calibration files ("calib"
// beside the program), and the test's cubes.
class other_user_dir : public scratch_dir {
 public:
  // A copy of the built program `built` as `program`, beside a calibration
  // directory "calib": copies of the generated files, or an empty folder.
  other_user_dir(const fs::path& built, const std::string& program, bool with_calib = true) {
    fs::copy_file(built, path() / program);
    fs::create_directory(path() / "calib");
    if (with_calib) {
      for (const auto& entry : fs::directory_iterator(sample_calib_dir())) {
        fs::copy_file(entry.path(), path() / "calib" / entry.path().filename());
      }
    }
  }

  // Opens everything here to the user, whatever the umask made of it:
  // folders to enter and list, files to read, programs to run. Returns why
  // the user still cannot reach it all (a folder above it closed to others,
  // setpriv missing), for the test to skip with, or "" when it can. Run as
  // another user than root, the program runs as that user: always "".
  std::string open_to_user() const {
    const auto open = [](const fs::path& file, bool enter) {
      fs::permissions(file, enter ? fs::perms::others_read | fs::perms::others_exec : fs::perms::others_read,
                      fs::perm_options::add);
    };
    open(path(), true);
    // Each file as "r:PATH" (to read) or "x:PATH" (to run), for the probe.
    std::vector<std::string> probe = {
        "sh", "-c",
        "for file; do case $file in x:*) [ -x \"${file#x:}\" ] ;; *) [ -r \"${file#r:}\" ] ;; esac ||"
        " { echo \"${file#?:}\"; exit 1; }; done",
        "sh"};
    for (const auto& entry : fs::recursive_directory_iterator(path())) {
      const fs::file_status status = entry.symlink_status();
      const bool program = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      if (fs::is_directory(status)) {
        open(entry.path(), true);
      } else if (fs::is_regular_file(status)) {
        open(entry.path(), program);
        probe.push_back((program ? "x:" : "r:") + fs::absolute(entry.path()).string());
      }
    }
    if (geteuid() != 0) return "";

    // The user's own attempt: a folder above this one may be closed to it,
    // or an access control list or a mount option may refuse it.
    const program_result result = run_as_user(probe);
    if (result.status == 0) return "";
    if (result.output.empty()) {
      return "cannot run a program as the user nobody (setpriv): " + result.errors;
    }
    const std::string refused = result.output.substr(0, result.output.find('\n'));
    for (fs::path folder = path(); folder != folder.parent_path(); folder = folder.parent_path()) {
      if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) {
        return "the user nobody cannot enter " + folder.string() + ", which holds the scratch folder";
      }
    }
    return "the user nobody cannot reach " + refused;
  }

  // Runs a command line's program ("./lamina scene.qub 1 out") in this
  // directory: as the user nobody, without groups, when the test runs as
  // root.
  program_result run(const std::string& command) const { return run_as_user(words(command)); }

 private:
  program_result run_as_user(std::vector<std::string> arguments) const {
    if (geteuid() == 0) {
      arguments.insert(arguments.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    return run_program(program, arguments, {path(), {}, {}});
  }
};
#endif

// lamina-batch's summary line up to its time: "Converted 2 (...), skipped 0,
// failed 0"; the whole output when it has none.
inline std::string batch_summary(const program_result& result) {
  const std::size_t at = result.output.find("Converted ");
  return at == std::string::npos ? result.output
                                 : result.output.substr(at, result.output.find(" in ", at) - at);
}

// A label that passes the checks: a swath of `width` x `height` at frame
// sample `x`, line `z`, normal sampling in both channels, exposures of 1.
inline cube_label test_label(int width = 64, int height = 64, int x = 0, int z = 0) {
  cube_label label;
  label.swath_width = width;
  label.swath_height = height;
  label.x_offset = x;
  label.z_offset = z;
  label.qube_record = 2;
  label.suffix_samples = 1;
  label.exposure_ir = 1.0f;
  label.exposure_vis = 1.0f;
  label.sampling_mode_ir = "\"NORMAL\"";
  label.sampling_mode_vis = "\"NORMAL\"";
  label.has_qube_record = label.has_suffix_samples = label.has_suffix_bands = true;
  label.has_exposure_ir = label.has_exposure_vis = true;
  label.has_sampling_mode_ir = label.has_sampling_mode_vis = true;
  label.end_found = true;
  return label;
}

// A frame whose every value differs: 1 + s + 64 l + 4096 b (exact in float32).
inline spectral_frame numbered_frame() {
  spectral_frame frame;
  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int b = 0; b < FRAME_BANDS; ++b) frame.at(s, l, b) = static_cast<float>(1 + s + 64 * l + 4096 * b);
    }
  }
  return frame;
}

// The label and the core of a cube file, as lamina reads them.
struct loaded_cube {
  cube_label label;
  cube_core core;
};

inline loaded_cube load_cube(const std::string& path) {
  loaded_cube cube;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return cube;
  }
  read_label(file, cube.label);
  EXPECT_EQ(label_problem(cube.label), std::nullopt);
  cube.core = read_core(file, cube.label);
  std::fclose(file);
  return cube;
}

// Rows of a PNG as stored: 16-bit samples come out big-endian.
inline std::vector<std::vector<unsigned char>> read_png_rows(const std::string& path, png_uint_32& width,
                                                             png_uint_32& height, int& depth, int& colour) {
  std::vector<std::vector<unsigned char>> rows;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    depth = png_get_bit_depth(png, info);
    colour = png_get_color_type(png, info);
    png_bytepp data = png_get_rows(png, info);
    const png_size_t row_bytes = png_get_rowbytes(png, info);
    for (png_uint_32 r = 0; r < height; ++r) rows.emplace_back(data[r], data[r] + row_bytes);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return rows;
}

// The 16-bit sample at row `line`, column `sample` of a written band image.
inline int png_sample(const std::string& path, int sample, int line) {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  const auto rows = read_png_rows(path, width, height, depth, colour);
  if (rows.size() != FRAME_LINES) return -1;
  const auto& row = rows[static_cast<std::size_t>(line)];
  return row[static_cast<std::size_t>(sample) * 2] << 8 | row[static_cast<std::size_t>(sample) * 2 + 1];
}

// Every 16-bit sample of a written band image, row by row; empty when it
// cannot be read.
inline std::vector<int> png_samples(const std::string& path) {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  std::vector<int> samples;
  for (const auto& row : read_png_rows(path, width, height, depth, colour)) {
    for (std::size_t i = 0; i + 1 < row.size(); i += 2) samples.push_back(row[i] << 8 | row[i + 1]);
  }
  return samples;
}

// The chunk types of a PNG file's bytes, in order.
inline std::vector<std::string> chunk_types(const std::vector<unsigned char>& png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::size_t length =
        static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    at += 12 + length;
  }
  return types;
}

}  // namespace lamina::test
