// Flat-field correction: takes out each channel's pixel-to-pixel
// sensitivity pattern, F[b][l][s] being the file's value for band b.
//
// VIS, bands 0 to 95, all 64 x 64 positions: v' = v x F. The file is
// "vis_flatfield.qub" (64 x 64 per band) when the VIS sampling mode contains
// "NORMAL" (quoted), else "vis_hires_flatfield.qub" (192 x 192 per band,
// window from line 2 x (z_offset + swath_height / 2), sample 2 x (x_offset +
// swath_width / 2)).
//
// IR, bands 96 to 351, the swath only: v' = v / F. The file is
// "ir_flatfield.qub" (64 x 64) when the IR sampling mode contains "NORMAL",
// else "ir_hires_flatfield.qub" (64 lines x 128 samples; frame sample
// x_offset + j takes file sample swath_width / 2 + 2 x x_offset + j) when it
// contains "HI-RES"; with neither the stage does nothing.
//
// Products and quotients are done in double and stored as float32; zero,
// infinite and NaN file values enter the arithmetic like any other. A file
// that is missing or short leaves the frame as it is.
#pragma once

#include "calib/stage_outcome.h"
#include "cube/frame.h"

namespace lamina {

stage_outcome apply_vis_flatfield(spectral_frame& frame, const cube_label& label, calib_source& calib,
                                  unsigned threads = 1);

stage_outcome apply_ir_flatfield(spectral_frame& frame, const cube_label& label, calib_source& calib,
                                 unsigned threads = 1);

}  // namespace lamina
