/*
 * Checks the calibration chain as a whole: its error lines, its outcome for each stage, and the
 * frame values it leaves. The chain tests pass a numbered frame, a label, a background table and a
 * calibration source through run_calib_chain, then look up outcomes by the numeric value of
 * calib_stage. The bit comparisons hold one run against another, or against direct calls of the
 * stage functions, so they need no stored results. They rely on both sides starting from equal
 * frames and using the same label, scale and source.
 */
#include "calib/calib_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>

#include "calib/flatfield.h"
#include "calib/ir_background.h"
#include "calib/responsivity.h"
#include "calib/solar.h"
#include "calib/vis_dark.h"
#include "test_support.h"

namespace lamina {
namespace {

// The ERROR line of each stage that could not use its file; none for a stage
// that ran or was not needed.
TEST(StageProblem, NamesThePathAndWhatWasNotDone) {
  const struct {
    calib_stage stage;
    stage_status status;
    const char* line;
  } cases[] = {
      {calib_stage::vis_dark, stage_status::not_opened,
       "ERROR: c/f could not be opened! VIS dark current subtraction not done"},
      {calib_stage::vis_dark, stage_status::too_short,
       "ERROR: c/f could not be read! VIS dark current subtraction not done"},
      {calib_stage::vis_flatfield, stage_status::not_opened,
       "ERROR opening c/f! VIS flatfielding not performed"},
      {calib_stage::ir_flatfield, stage_status::too_short,
       "ERROR reading c/f! IR flatfielding not performed"},
      {calib_stage::vis_responsivity, stage_status::not_opened,
       "ERROR opening c/f! VIS quantum efficiency correction not performed"},
      {calib_stage::ir_responsivity, stage_status::too_short,
       "ERROR reading c/f! IR quantum efficiency correction not performed"},
      {calib_stage::solar, stage_status::not_opened,
       "ERROR opening c/f! Solar spectrum divide not performed"},
      {calib_stage::solar, stage_status::ran, ""},
      {calib_stage::vis_dark, stage_status::not_needed, ""},
      {calib_stage::ir_background, stage_status::ran, ""},
  };
  for (const auto& c : cases) {
    // value_or turns a missing message into an empty string, so the rows with "" expect either no
    // message or an empty one.
    EXPECT_EQ(stage_problem(c.stage, {c.status, "c/f", 0}).value_or(""), c.line) << stage_name(c.stage);
  }
}

// With no calibration file at all, each stage says what it did, in order.
TEST(CalibChain, RunsEveryStageAndTellsWhatEachDid) {
  test::scratch_dir dir;
  cube_label label = test::test_label();
  // The inner quotes are part of the label value; without them the dark stage reports not_needed
  // and never looks for its file.
  label.background_mode_vis = "\"ZERO_SUB\"";
  spectral_frame frame = test::numbered_frame();
  // The scratch directory stays empty, so each stage that needs a file reports not_opened.
  calib_source calib(dir.path().string());
  const chain_outcomes outcomes = run_calib_chain(frame, label, ir_background_table(), 1.0f, calib);
  const struct {
    calib_stage stage;
    stage_status status;
    // nullptr marks the stage that reads no file; its outcome must carry an empty path.
    const char* file;
  } expected[] = {
      {calib_stage::vis_dark, stage_status::not_opened, "vis_lowres_dark_model.tab"},
      {calib_stage::ir_background, stage_status::ran, nullptr},
      {calib_stage::vis_flatfield, stage_status::not_opened, "vis_flatfield.qub"},
      {calib_stage::ir_flatfield, stage_status::not_opened, "ir_flatfield.qub"},
      {calib_stage::vis_responsivity, stage_status::not_opened, "vis_perf.qub"},
      {calib_stage::ir_responsivity, stage_status::not_opened, "ir_perf.qub"},
      {calib_stage::solar, stage_status::not_opened, "solar.qub"},
  };
  for (const auto& e : expected) {
    const stage_outcome& outcome = outcomes[static_cast<std::size_t>(e.stage)];
    EXPECT_EQ(outcome.status, e.status) << stage_name(e.stage);
    EXPECT_EQ(outcome.path, e.file == nullptr ? "" : dir / e.file) << stage_name(e.stage);
  }
  EXPECT_EQ(frame.at(1, 2, 3), test::numbered_frame().at(1, 2, 3));  // only the dark stage's zero model
  // The later IR stages found no file and left the frame alone, so the 0.5 shows here unscaled.
  EXPECT_EQ(frame.at(1, 2, 300), test::numbered_frame().at(1, 2, 300) - 0.5f);  // background 0 + 0.5
}

// Does sharing the stages among threads give every value the bits that one
// thread gives it, for a swath at an offset and every stage running?
TEST(CalibChain, ThreadsGiveTheSameBits) {
  cube_label label = test::test_label(13, 7, 20, 30);
  label.background_mode_vis = "\"ZERO_SUB\"";
  // Selects the 192-position dark model. Its window starts at 2 x (20 + 13 / 2) = 52, with the
  // half width rounded down to 6.
  label.sampling_mode_vis = "\"HI-RES\"";
  label.exposure_vis = 3.7f;
  ir_background_table background;
  for (int l = 0; l < 7; ++l) {
    for (int b = VIS_BANDS; b < FRAME_BANDS; ++b)
      background.at(l, b) = static_cast<std::uint16_t>(100 + l * b % 97);
  }
  // With true the source keeps loaded blocks, so the second run works from the same values as the
  // first.
  calib_source calib(test::sample_calib_dir().string(), true);
  spectral_frame alone = test::numbered_frame();
  spectral_frame shared = test::numbered_frame();
  const chain_outcomes one = run_calib_chain(alone, label, background, 0.7f, calib, 1);
  // Three does not divide the number of frame values, so the threads cannot all get equal shares.
  const chain_outcomes three = run_calib_chain(shared, label, background, 0.7f, calib, 3);
  // A stage skipped in both runs would leave equal frames and prove nothing, so both must report
  // ran.
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    EXPECT_EQ(one[static_cast<std::size_t>(stage)].status, stage_status::ran) << stage;
    EXPECT_EQ(three[static_cast<std::size_t>(stage)].status, stage_status::ran) << stage;
  }
  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      // memcmp compares bits: identical NaNs pass and 0 differs from -0, the reverse of float
      // equality.
      ASSERT_EQ(std::memcmp(alone.bands_at(s, l), shared.bands_at(s, l), FRAME_BANDS * sizeof(float)), 0)
          << s << "," << l;
    }
  }
}

// Does a chain stopped after each stage give bit for bit the frame that
// the stage functions up to it give, called one after another, the later
// stages not reached?
TEST(CalibChain, StopsAfterTheStageNamed) {
  cube_label label = test::test_label(13, 7, 20, 30);
  label.background_mode_vis = "\"ZERO_SUB\"";
  label.exposure_vis = 3.7f;
  const ir_background_table background;
  calib_source calib(test::sample_calib_dir().string(), true);
  // The order must follow calib_stage, since the loop uses one index for both. The scale 0.7 and
  // the single thread match the chain call below.
  const std::function<void(spectral_frame&)> stages[] = {
      [&](spectral_frame& f) { subtract_vis_dark(f, label, calib, 1); },
      [&](spectral_frame& f) { remove_ir_background(f, label, background, 1); },
      [&](spectral_frame& f) { apply_vis_flatfield(f, label, calib, 1); },
      [&](spectral_frame& f) { apply_ir_flatfield(f, label, calib, 1); },
      [&](spectral_frame& f) { apply_vis_responsivity(f, label, 0.7f, calib, 1); },
      [&](spectral_frame& f) { apply_ir_responsivity(f, label, 0.7f, calib, 1); },
      [&](spectral_frame& f) { divide_solar_spectrum(f, calib, 1); },
  };
  static_assert(std::size(stages) == CALIB_STAGE_COUNT, "a call per stage");
  // Kept across the loop, so it gains one stage per turn, while the chain restarts from a fresh
  // frame each time. At last = 2 both have had dark, background and VIS flatfield.
  spectral_frame by_hand = test::numbered_frame();
  for (int last = 0; last < CALIB_STAGE_COUNT; ++last) {
    const auto stage = static_cast<calib_stage>(last);
    EXPECT_EQ(stage_named(stage_name(stage)), stage);
    stages[last](by_hand);
    spectral_frame stopped = test::numbered_frame();
    // The stage passed last is itself still run; only those after it are not_reached.
    const chain_outcomes outcomes = run_calib_chain(stopped, label, background, 0.7f, calib, 1, stage);
    EXPECT_EQ(outcomes[static_cast<std::size_t>(last)].status, stage_status::ran) << last;
    for (int later = last + 1; later < CALIB_STAGE_COUNT; ++later)
      EXPECT_EQ(outcomes[static_cast<std::size_t>(later)].status, stage_status::not_reached) << last;
    for (int s = 0; s < FRAME_SAMPLES; ++s) {
      for (int l = 0; l < FRAME_LINES; ++l) {
        ASSERT_EQ(std::memcmp(by_hand.bands_at(s, l), stopped.bands_at(s, l), FRAME_BANDS * sizeof(float)), 0)
            << "after " << stage_name(stage) << " at " << s << "," << l;
      }
    }
  }
  // Text that is no stage's full name gives no stage, not a near match.
  EXPECT_EQ(stage_named("responsivity"), std::nullopt);
}

}  // namespace
}  // namespace lamina
