/*
 * Runs the calibration stages over one frame, each working on the values the stage before it left,
 * and puts their outcomes into words. A stage's enum value is its index in the outcomes and in the
 * word table, and is compared with `last` to end the chain early. A stage that cannot use its file
 * only shows in its outcome; the following stages are still called.
 */
#include "calib/calib_chain.h"

#include <iterator>

#include "calib/flatfield.h"
#include "calib/ir_background.h"
#include "calib/responsivity.h"
#include "calib/solar.h"
#include "calib/vis_dark.h"

namespace lamina {

chain_outcomes run_calib_chain(spectral_frame& frame, const cube_label& label,
                               const ir_background_table& background, float scale_factor, calib_source& calib,
                               unsigned threads, calib_stage last) {
  chain_outcomes outcomes;
  // Runs `stage` unless the chain stopped before it; whether it went on.
  const auto run = [&outcomes, last](calib_stage stage, const auto& apply) {
    // With `last` at ir_background (1), stages 0 and 1 run and vis_flatfield (2) returns here, its
    // outcome left as constructed.
    if (static_cast<int>(stage) > static_cast<int>(last)) return;
    outcomes[static_cast<std::size_t>(stage)] = apply();
  };
  // The order of these calls is the order of the chain. The dark current and background come off
  // first, since a flat field or responsivity applied earlier would scale them along with the
  // signal.
  run(calib_stage::vis_dark, [&] { return subtract_vis_dark(frame, label, calib, threads); });
  run(calib_stage::ir_background, [&] { return remove_ir_background(frame, label, background, threads); });
  run(calib_stage::vis_flatfield, [&] { return apply_vis_flatfield(frame, label, calib, threads); });
  run(calib_stage::ir_flatfield, [&] { return apply_ir_flatfield(frame, label, calib, threads); });
  run(calib_stage::vis_responsivity,
      [&] { return apply_vis_responsivity(frame, label, scale_factor, calib, threads); });
  run(calib_stage::ir_responsivity,
      [&] { return apply_ir_responsivity(frame, label, scale_factor, calib, threads); });
  run(calib_stage::solar, [&] { return divide_solar_spectrum(frame, calib, threads); });
  return outcomes;
}

namespace {

struct stage_words {
  const char* name;
  const char* not_performed;  // what the ERROR line says was not done
};

// Indexed by calib_stage.
constexpr stage_words STAGE_WORDS[] = {
    {"vis_dark", "VIS dark current subtraction"},
    {"ir_background", "IR background removal"},
    {"vis_flatfield", "VIS flatfielding"},
    {"ir_flatfield", "IR flatfielding"},
    {"vis_responsivity", "VIS quantum efficiency correction"},
    {"ir_responsivity", "IR quantum efficiency correction"},
    {"solar", "Solar spectrum divide"},
};
// Catches a stage added without its words, but not rows in the wrong order: they must follow the
// enum by hand.
static_assert(std::size(STAGE_WORDS) == CALIB_STAGE_COUNT, "one entry per calibration stage");

// Indexed by stage_status.
constexpr const char* OUTCOME_WORDS[] = {"not reached", "ran", "not needed", "file not opened",
                                         "file too short"};
static_assert(std::size(OUTCOME_WORDS) == STAGE_STATUS_COUNT, "one word per stage status");

// Needs a real stage: `count` would index one past the table.
const stage_words& words_of(calib_stage stage) { return STAGE_WORDS[static_cast<int>(stage)]; }

}  // namespace

const char* stage_name(calib_stage stage) { return words_of(stage).name; }

// The inverse of stage_name, by exact match; an empty or unknown name gives none.
std::optional<calib_stage> stage_named(const std::string& name) {
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    if (name == STAGE_WORDS[stage].name) return static_cast<calib_stage>(stage);
  }
  return std::nullopt;
}

const char* outcome_word(stage_status status) { return OUTCOME_WORDS[static_cast<int>(status)]; }

std::optional<std::string> stage_problem(calib_stage stage, const stage_outcome& outcome) {
  // A file that was too short had been opened, so the line speaks of reading. For vis_dark with
  // path P that gives "ERROR: P could not be read! VIS dark current subtraction not done".
  const bool opened = outcome.status == stage_status::too_short;
  if (outcome.status != stage_status::not_opened && !opened) return std::nullopt;
  const std::string what = words_of(stage).not_performed;
  if (stage == calib_stage::vis_dark) {  // its line has a form of its own
    return "ERROR: " + outcome.path + " could not be " + (opened ? "read" : "opened") + "! " + what +
           " not done";
  }
  return std::string(opened ? "ERROR reading " : "ERROR opening ") + outcome.path + "! " + what +
         " not performed";
}

}  // namespace lamina
