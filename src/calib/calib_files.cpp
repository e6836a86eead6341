/*
 * Reads calibration files and hands out their values as shared blocks, either band-major as on
 * disk or rearranged into the frame's order. Each file has a slot with its own mutex, held from
 * the look-up to the end of the read, so threads that want the same file queue while others go on.
 * provide() fills a slot ahead of time, and both loaders look there before they turn to the disk
 * through read(). A file that cannot be read is reported through the block's status.
 */
#include "calib/calib_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "cube/cube_label.h"
#include "cube/frame.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lamina {

namespace {

// Indexed by calib_file.
constexpr calib_file_layout LAYOUTS[] = {
    {"vis_lowres_dark_model.tab", 0, 2, VIS_BANDS, FRAME_SAMPLES},
    {"vis_hires_dark_model.tab", 0, 2, VIS_BANDS, VIS_HIRES_GRID},
    {"vis_flatfield.qub", 23040, VIS_BANDS, FRAME_LINES, FRAME_SAMPLES},
    {"vis_hires_flatfield.qub", 23552, VIS_BANDS, VIS_HIRES_GRID, VIS_HIRES_GRID},
    {"ir_flatfield.qub", 40960, FRAME_BANDS, FRAME_LINES, FRAME_SAMPLES},
    {"ir_hires_flatfield.qub", 40960, FRAME_BANDS, FRAME_LINES, IR_HIRES_SAMPLES},
    {"vis_perf.qub", 23552, FRAME_BANDS, FRAME_LINES, FRAME_SAMPLES},
    {"ir_perf.qub", 23040, FRAME_BANDS, FRAME_LINES, FRAME_SAMPLES},
    {"solar.qub", 27136, FRAME_BANDS, FRAME_LINES, FRAME_SAMPLES},
};
// Catches a missing or extra row; the order of the rows must be kept in step with the enum by
// hand.
static_assert(std::size(LAYOUTS) == CALIB_FILE_COUNT, "one layout per calibration file");

}  // namespace

const calib_file_layout& layout_of(calib_file file) { return LAYOUTS[static_cast<int>(file)]; }

calib_source::calib_source(std::string calib_dir, bool keep_loaded)
    : calib_dir_(std::move(calib_dir)), keep_loaded_(keep_loaded) {}

void calib_source::provide(calib_file file, const std::vector<float>& values) {
  auto block = std::make_shared<float_buffer>(values.size());
  std::copy(values.begin(), values.end(), block->begin());
  provide(file, std::move(block));
}

// Takes the block as given, so the caller supplies value_count() band-major values in host byte
// order.
void calib_source::provide(calib_file file, std::shared_ptr<const float_buffer> values) {
  calib_block block;
  block.status = calib_status::loaded;
  block.path = folder_prefix(calib_dir_) + layout_of(file).name;
  block.values = std::move(values);
  slot& place = slots_[static_cast<std::size_t>(file)];
  const std::lock_guard<std::mutex> lock(place.mutex);
  place.block = std::move(block);
  // The rearranged copy came from the earlier values; if kept, load_frame_order() would go on
  // returning it.
  place.frame_order.reset();
}

calib_block calib_source::load(calib_file file) {
  slot& place = slots_[static_cast<std::size_t>(file)];
  const std::lock_guard<std::mutex> lock(place.mutex);
  // Provided values are found here even when keep_loaded_ is false.
  if (place.block) return *place.block;
  calib_block block = read(file);
  // A failed read is stored too, so later loads return the same status without trying the file
  // again.
  if (keep_loaded_) place.block = block;
  return block;
}

calib_block calib_source::load_frame_order(calib_file file) {
  const calib_file_layout& layout = layout_of(file);
  if (layout.bands != FRAME_BANDS || layout.lines != FRAME_LINES || layout.samples != FRAME_SAMPLES)
    throw std::logic_error(std::string(layout.name) + " is not laid out as the frame");
  slot& place = slots_[static_cast<std::size_t>(file)];
  const std::lock_guard<std::mutex> lock(place.mutex);
  if (place.frame_order) return *place.frame_order;
  // Only the frame's order is kept: the stages read this file no other way.
  calib_block block = place.block ? *place.block : read(file);
  // Returns before anything is stored, so a failed file is tried again on the next call unless
  // load() has kept the failure.
  if (block.status != calib_status::loaded) return block;
  // Band by band, a tile of bands at a time, so that both sides are read
  // and written a cache line at a time.
  const float_buffer& by_band = *block.values;
  auto by_position = std::make_shared<float_buffer>(by_band.size());
  for (int tile = 0; tile < FRAME_BANDS; tile += BAND_TILE) {
    const int tile_end = std::min(tile + BAND_TILE, FRAME_BANDS);
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int s = 0; s < FRAME_SAMPLES; ++s) {
        float* out = by_position->data() + spectral_frame::index(s, l, 0);
        for (int b = tile; b < tile_end; ++b) {
          out[b] = by_band[(static_cast<std::size_t>(b) * FRAME_LINES + static_cast<std::size_t>(l)) *
                               FRAME_SAMPLES +
                           static_cast<std::size_t>(s)];
        }
      }
    }
  }
  block.values = std::move(by_position);
  if (keep_loaded_) place.frame_order = block;
  return block;
}

calib_block calib_source::read(calib_file file) const {
  const calib_file_layout& layout = layout_of(file);
  calib_block block;
  block.path = folder_prefix(calib_dir_) + layout.name;
  // Cleared so that a failed open cannot report a value left by an earlier call.
  errno = 0;
  const file_handle stream(std::fopen(block.path.c_str(), "rb"));
  if (!stream) {
    block.system_error = errno;
    return block;
  }

  // Set ahead of the seek and the read, so a failure of either returns too_short with no values.
  block.status = calib_status::too_short;
  auto values = std::make_shared<float_buffer>(layout.value_count());
  if (!seek_to(stream.get(), layout.offset) ||
      std::fread(values->data(), sizeof(float), values->size(), stream.get()) != values->size()) {
    return block;
  }
  if (!host_is_little_endian()) {
    for (float& value : *values) {
      unsigned char bytes[4];
      // Reverses the four bytes: 1.0, stored as 00 00 80 3f, becomes 3f 80 00 00.
      std::memcpy(bytes, &value, 4);
      std::swap(bytes[0], bytes[3]);
      std::swap(bytes[1], bytes[2]);
      std::memcpy(&value, bytes, 4);
    }
  }
  block.status = calib_status::loaded;
  block.values = std::move(values);
  return block;
}

}  // namespace lamina
