// The calibration chain: the seven stages in their fixed order, each testing
// its own label values, and the line that tells when one could not use its
// file.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "calib/stage_outcome.h"
#include "cube/frame.h"

namespace lamina {

enum class calib_stage {
  vis_dark,
  ir_background,
  vis_flatfield,
  ir_flatfield,
  vis_responsivity,
  ir_responsivity,
  solar,
  count,  // the number of stages; tables indexed by stage have this size
};
constexpr int CALIB_STAGE_COUNT = static_cast<int>(calib_stage::count);

// Indexed by calib_stage.
using chain_outcomes = std::array<stage_outcome, CALIB_STAGE_COUNT>;

// VIS dark current, IR background, VIS and IR flat field, VIS and IR
// responsivity, solar spectrum, on `frame` in place, up to and including
// `last` (the frame after an earlier stage, bit for bit the chain's own at
// that point; the stages after it "not reached"). A stage whose file
// cannot be used leaves the frame as it was (the VIS dark stage subtracts a
// zero model) and the chain goes on.
// Each stage shares its work out among `threads` threads.
chain_outcomes run_calib_chain(spectral_frame& frame, const cube_label& label,
                               const ir_background_table& background, float scale_factor, calib_source& calib,
                               unsigned threads = 1, calib_stage last = calib_stage::solar);

// The stage of that short name, if one has it.
std::optional<calib_stage> stage_named(const std::string& name);

// A short name for records: "vis_dark", "ir_background", "vis_flatfield",
// "ir_flatfield", "vis_responsivity", "ir_responsivity", "solar".
const char* stage_name(calib_stage stage);

// What a stage's outcome is called in the records: "ran", "not needed",
// "file not opened", "file too short" or "not reached".
const char* outcome_word(stage_status status);

// The ERROR line (without its line feed) of a stage that could not use its
// file, with the path tried, e.g.
//   ERROR opening calib/solar.qub! Solar spectrum divide not performed
// and none for a stage that ran or was not needed.
std::optional<std::string> stage_problem(calib_stage stage, const stage_outcome& outcome);

}  // namespace lamina
