// Reads a cube file: its text label into a cube_label, and its big-endian
// core into the spectral frame, with the quality of each core sample.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cube/cube_label.h"
#include "cube/frame.h"
#include "cube/quality.h"
#include "platform/file_failure.h"

namespace lamina {

// Reads label lines from the start of `file`, in pieces of at most
// LABEL_PIECE_BYTES characters (label_line_reader), up to and including the
// END line or to the end of the file (label.end_found tells which).
void read_label(std::FILE* file, cube_label& label);

// What the core gives: the frame holding the swath as counts (0 elsewhere),
// the IR background values, whether every byte read was there, and the
// quality of each core sample of the swath.
struct cube_core {
  spectral_frame frame;
  ir_background_table background;
  bool complete = true;
  swath_quality quality;
};

// Loads the swath of the core, which starts at record ^QUBE, as counts: each band row holds swath_width
// signed 16-bit big-endian samples (negative ones read as 0), then suffix_samples 4-byte items whose first
// item carries the row's IR background value in its bytes 3 and 4; after the
// 352 band rows of a line comes a band-suffix area that is skipped. Unless
// the IR background mode is "ZERO_SUB" (quoted), every IR band row records
// its background value in the table and gets it added to its samples.
//
// `label` must have passed label_problem(). A file that ends inside the core
// gives 0 for the missing samples, while suffix bytes beyond the end keep the
// values of the last suffix read (0 before any); `complete` tells whether a
// byte it reads is missing.
//
// `quality` flags each sample by its signed value as read (see quality.h):
// missing bytes, then the label's null, low and high saturation values in
// that order (when the label gives one value two meanings, the first wins),
// then any other negative value, which the frame holds as 0. The flags
// leave the frame as it is: a special value that is positive keeps its count
// there.
//
// With `counts`, it also receives each sample of the swath as stored: the
// signed 16-bit value, negative ones and the special values included, 0 for
// a missing one; band-major in the order of the quality flags (sample s,
// line l, band b at (b x height + l) x width + s). Without it nothing more
// is done.
cube_core read_core(std::FILE* file, const cube_label& label, std::vector<std::int16_t>* counts = nullptr);

// A cube file read whole: opened (a regular file only), its label read and
// checked, its core read. At most one of `failure` (the file could not be
// opened or read) and `refusal` (label_problem's reason) is set; `core` is
// there when neither is.
struct cube_file {
  std::optional<file_failure> failure;
  std::string refusal;
  cube_label label;
  std::optional<cube_core> core;
};
cube_file read_cube_file(const std::string& path, std::vector<std::int16_t>* counts = nullptr);

// The same of a cube file's `size` bytes at `data`, read by the caller: the
// reads stay inside them, whatever the label says, and bytes past them are
// missing as past the end of a file. Only a label or core can fail here.
cube_file read_cube_bytes(const unsigned char* data, std::size_t size,
                          std::vector<std::int16_t>* counts = nullptr);

// The warning of a cube whose file ends inside its core.
std::string cut_short_warning(const std::string& path);

}  // namespace lamina
