// The calibration directory's nine files, and their loading.
//
// Every file but the two VIS dark models is a cube whose label is skipped by
// seeking to a fixed byte offset; the models are read from their first byte.
// The data are little-endian float32 values, band by band, each band line by
// line, each line sample by sample (band-major, unlike the spectral frame).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/float_buffer.h"

namespace lamina {

// The VIS high-resolution files (dark model positions, flat-field lines and
// samples) cover a 192 x 192 grid; the IR high-resolution flat field has
// 128 samples a line.
constexpr int VIS_HIRES_GRID = 192;
constexpr int IR_HIRES_SAMPLES = 128;

enum class calib_file {
  vis_lowres_dark_model,
  vis_hires_dark_model,
  vis_flatfield,
  vis_hires_flatfield,
  ir_flatfield,
  ir_hires_flatfield,
  vis_perf,
  ir_perf,
  solar,
  count,  // the number of files; tables indexed by file have this size
};
constexpr int CALIB_FILE_COUNT = static_cast<int>(calib_file::count);

// A file's name and where its values lie: `bands` blocks of `lines` x
// `samples` values from byte `offset`. The dark models hold two planes
// (constant, exposure coefficient) of 96 bands x their positions.
struct calib_file_layout {
  const char* name;
  std::int64_t offset;
  int bands;
  int lines;
  int samples;

  std::size_t value_count() const {
    return static_cast<std::size_t>(bands) * static_cast<std::size_t>(lines) *
           static_cast<std::size_t>(samples);
  }
};

const calib_file_layout& layout_of(calib_file file);

enum class calib_status { loaded, not_opened, too_short };

struct calib_block {
  calib_status status = calib_status::not_opened;
  std::string path;      // the full path tried
  int system_error = 0;  // errno of a file that did not open
  // When loaded: value_count() values in host byte order.
  std::shared_ptr<const float_buffer> values;
};

// Loads calibration files from one directory. With `keep_loaded`, each file
// is read at most once and its block shared by every later load, from any
// thread (two threads that want the same file wait for one read; different
// files are read side by side); otherwise each load reads the file afresh
// and the block lives only as long as its user holds it.
class calib_source {
 public:
  explicit calib_source(std::string calib_dir, bool keep_loaded = false);

  const std::string& dir() const { return calib_dir_; }

  // Serves `values` for `file` without reading it.
  void provide(calib_file file, const std::vector<float>& values);
  void provide(calib_file file, std::shared_ptr<const float_buffer> values);

  calib_block load(calib_file file);

  // The same block with its values laid out as the spectral frame (position
  // by position, a position's bands together), for a file of one value per
  // frame value (FRAME_BANDS x FRAME_LINES x FRAME_SAMPLES): a stage then
  // reads the frame and the block side by side, in order. Kept as a block
  // is, in its place: the file's own order is not kept beside it.
  calib_block load_frame_order(calib_file file);

 private:
  struct slot {
    std::mutex mutex;
    std::optional<calib_block> block;
    std::optional<calib_block> frame_order;
  };
  calib_block read(calib_file file) const;
  std::string calib_dir_;
  bool keep_loaded_;
  std::array<slot, CALIB_FILE_COUNT> slots_;
};

}  // namespace lamina
