// Helpers shared by the tests: scratch directories, whole-program runs and
// small fixture cubes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cube/cube_reader.h"
#include "sample_cube.h"

namespace lamina::test {

namespace fs = std::filesystem;

// A fresh directory named after the running test, removed afterwards.
class scratch_dir {
 public:
  scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("lamina-") + info->test_suite_name() + "-" + info->name();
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

 private:
  fs::path path_;
};

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct program_result {
  int status = -1;
  std::string output;  // standard output
};

// Runs a shell command and collects its standard output and exit status.
inline program_result run_program(const std::string& command) {
  program_result result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string quote(const std::string& text) { return "'" + text + "'"; }

// The label and the core of a cube file, as lamina reads them.
struct loaded_cube {
  cube_label label;
  spectral_frame frame;
  ir_background_table background = ir_background_table(FRAME_LINES * FRAME_BANDS, 0xBEEF);
  bool complete = false;
};

inline loaded_cube load_cube(const std::string& path) {
  loaded_cube cube;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return cube;
  }
  read_label(file, cube.label);
  EXPECT_EQ(label_problem(cube.label), "");
  cube.complete = read_core(file, cube.label, cube.frame, cube.background);
  std::fclose(file);
  return cube;
}

}  // namespace lamina::test
