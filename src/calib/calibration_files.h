// The calibration directory's nine files, and their loading.
//
// Every file but the two VIS dark models is a cube whose label is skipped by
// seeking to a fixed byte offset; the models are read from their first byte.
// The data are little-endian float32 values, band by band, each band line by
// line, each line sample by sample (band-major, unlike the spectral frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cube/cube_label.h"
#include "cube/frame.h"
#include "driver/console.h"

namespace lamina {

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
};

struct calib_file_layout {
  const char* name;
  std::int64_t offset;      // bytes skipped before the values
  std::size_t value_count;  // float32 values read
};

const calib_file_layout& layout_of(calib_file file);

enum class calib_status { loaded, not_opened, too_short };

struct calib_block {
  calib_status status = calib_status::not_opened;
  std::string path;  // the full path tried
  // When loaded: value_count values in host byte order.
  std::shared_ptr<const std::vector<float>> values;
};

// Loads calibration files from one directory. With `keep_loaded`, each file
// is read at most once and its block shared by every later load, from any
// thread; otherwise each load reads the file afresh and the block lives only
// as long as its user holds it.
class calibration_source {
 public:
  explicit calibration_source(std::string calib_dir, bool keep_loaded = false);

  // Serves `values` for `file` without reading it.
  void provide(calib_file file, std::vector<float> values);

  calib_block load(calib_file file);

 private:
  calib_block read(calib_file file) const;

  std::string calib_dir_;
  bool keep_loaded_;
  std::mutex mutex_;
  std::map<calib_file, calib_block> blocks_;
};

// For the stages whose file is a must: prints "ERROR opening %s! <what> not
// performed" for a file that did not open, or "ERROR reading %s! ..." for one
// too short for its block. Returns whether the block was loaded.
bool report_unloaded(const calib_block& block, const char* what, console& out);

// First sample and line of the 64 x 64 window that the frame uses in the
// VIS high-resolution planes (192 x 192): twice the swath's centre.
struct window_origin {
  std::int64_t sample;
  std::int64_t line;
};
window_origin vis_hires_origin(const cube_label& label);

// [first, last)
struct index_range {
  int first;
  int last;
};

// Where a calibration block holds the value for frame band b, line l,
// sample s: at offset + b x band_stride + l x line_stride + s.
struct block_layout {
  std::ptrdiff_t offset;
  std::ptrdiff_t band_stride;
  std::ptrdiff_t line_stride;
};

// The layout of a band-major 64 x 64 block: frame position = block position.
constexpr block_layout FRAME_SIZED_BLOCK = {0, FRAME_LINES* FRAME_SAMPLES, FRAME_SAMPLES};

// Calls apply(value, c) for every frame value in the given bands, lines and
// samples, c being the double of its block value. The frame keeps the bands
// of a position together and the block the samples of a line, so the walk
// goes by tiles of 16 bands to read both a cache line at a time.
template <typename Apply>
void for_each_frame_value(spectral_frame& frame, const std::vector<float>& block, const block_layout& layout,
                          index_range bands, index_range lines, index_range samples, Apply apply) {
  constexpr int TILE = 16;
  for (int l = lines.first; l < lines.last; ++l) {
    for (int tile = bands.first; tile < bands.last; tile += TILE) {
      const int tile_end = tile + TILE < bands.last ? tile + TILE : bands.last;
      for (int s = samples.first; s < samples.last; ++s) {
        float* values = frame.bands_at(s, l);
        const std::ptrdiff_t at = layout.offset + l * layout.line_stride + s;
        for (int b = tile; b < tile_end; ++b) {
          apply(values[b], static_cast<double>(block[static_cast<std::size_t>(at + b * layout.band_stride)]));
        }
      }
    }
  }
}

}  // namespace lamina
