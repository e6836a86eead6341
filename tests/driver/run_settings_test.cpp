/*
 * Checks how the command line becomes run settings: the cube, scale and output folder come from
 * the arguments, the calibration folder from the program's own path.
 */
#include "driver/run_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace lamina {
namespace {

TEST(RunSettings, CalibDirReplacesTheProgramName) {
  EXPECT_EQ(calib_dir_for("/tools/conv"), "/tools/calib");
  EXPECT_EQ(calib_dir_for("/conv"), "/calib");
  EXPECT_EQ(calib_dir_for("./conv"), "./calib");
#ifdef _WIN32
  EXPECT_EQ(calib_dir_for("C:\\tools\\conv.exe"), "C:\\tools\\calib");
  EXPECT_EQ(calib_dir_for(".\\conv"), ".\\calib");
  // The skip returns from the test, so it stands after the path checks that Windows can run.
  GTEST_SKIP() << "the executable's own path comes from /proc/self/exe, which Windows does not have";
#endif
  // Started through PATH: beside the executable itself, this test program.
  const std::string test_program = std::filesystem::canonical("/proc/self/exe").string();
  // The + 1 keeps the slash: /build/t gives /build/calib.
  EXPECT_EQ(calib_dir_for("conv"), test_program.substr(0, test_program.rfind('/') + 1) + "calib");
}

TEST(RunSettings, ParsesTheCommandLine) {
  const char* none[] = {"lamina"};
  // Without a cube the result is empty, so it must be tested before it is dereferenced.
  EXPECT_FALSE(parse_command_line(1, none).has_value());

  const char* only_cube[] = {"bin/lamina", "c.qub"};
  const run_settings defaults = *parse_command_line(2, only_cube);
  EXPECT_EQ(defaults.cube_path, "c.qub");
  EXPECT_EQ(defaults.calib_dir, "bin/calib");
  EXPECT_EQ(defaults.scale_factor, 1.0f);
  EXPECT_EQ(defaults.output_dir, "");

  // Text that is no number gives 0, not a refusal; leading blanks and trailing letters are passed
  // over.
  const struct {
    const char* text;
    float scale;
  } scales[] = {{"0.5", 0.5f}, {"abc", 0.0f}, {"1e1", 10.0f}, {"  2.5x", 2.5f}};
  for (const auto& c : scales) {
    const char* argv[] = {"lamina", "c.qub", c.text, "out", "ignored"};
    const run_settings settings = *parse_command_line(5, argv);
    EXPECT_EQ(settings.scale_factor, c.scale) << c.text;
    // The folder gains its closing separator here.
    EXPECT_EQ(settings.output_dir, test::native("out/"));
  }
}

}  // namespace
}  // namespace lamina
