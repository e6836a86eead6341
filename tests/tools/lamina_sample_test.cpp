// Whole-program runs of the built lamina-sample.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace lamina {
namespace {

// Is each bad option refused with one line on standard error and status 2,
// and nothing written? Does --help exit with 0?
TEST(LaminaSample, RefusesBadOptions) {
  test::scratch_dir dir;
  const std::string sample = std::filesystem::absolute(LAMINA_SAMPLE_BIN).string();
  const struct {
    const char* arguments;
    const char* line;
  } cases[] = {
      {"--width abc c.qub", "--width expects a whole number from 1 to 64, not abc"},
      {"--width 0 c.qub", "--width expects a whole number from 1 to 64, not 0"},
      {"--width 70 c.qub", "--width expects a whole number from 1 to 64, not 70"},
      {"--height 5x c.qub", "--height expects a whole number from 1 to 64, not 5x"},
      {"--x-offset 0 c.qub", "--x-offset expects a whole number from 1 to 64, not 0"},
      {"--width 32 --x-offset 34 c.qub",
       "a swath of 32 samples from --x-offset 34 ends outside the 64 x 64 frame"},
      {"--z-offset 2 c.qub", "a swath of 64 lines from --z-offset 2 ends outside the 64 x 64 frame"},
      {"--sampling-ir FAST c.qub", "--sampling-ir expects one of HI-RES, N/A, NORMAL, not FAST"},
      {"--background-vis zero_sub c.qub",
       "--background-vis expects one of N/A, SINGLE, ZERO_SUB, not zero_sub"},
      {"--exposure-ir -1 c.qub", "--exposure-ir expects a finite number of 0 or more, not -1"},
      {"--exposure-vis inf c.qub", "--exposure-vis expects a finite number of 0 or more, not inf"},
      {"--suffix 1,-4,0 c.qub", "--suffix expects three counts of 0 or more, S,B,L, not 1,-4,0"},
      {"--suffix 1,4 c.qub", "--suffix expects three counts of 0 or more, S,B,L, not 1,4"},
      {"--colour red c.qub", "unknown option --colour (see --help)"},
      {"c.qub --width", "--width needs a value"},
      {"", "no CUBE.qub to write (see --help)"},
  };
  for (const auto& c : cases) {
    const test::program_result result =
        test::run_program(sample, test::words(c.arguments), {dir.path(), {}, {}});
    EXPECT_EQ(result.errors, std::string("lamina-sample: ") + c.line + "\n") << c.arguments;
    EXPECT_EQ(result.status, 2) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.qub")) << c.arguments;
  }
  const test::program_result help = test::run_program(sample, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: lamina-sample [options] CUBE.qub\n", 0), 0u);
  // The swath may end exactly at the frame's edge.
  EXPECT_EQ(test::run_program(sample, test::words("--width 32 --x-offset 33 --height 1 --z-offset 64 c.qub"),
                              {dir.path(), {}, {}})
                .status,
            0);
}

}  // namespace
}  // namespace lamina
