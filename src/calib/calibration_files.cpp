/*
 * Turns a calib_file value into a block of floats: layout_of gives name, offset and length, read
 * fetches the values, and load puts a mutex-guarded map in front of read. A block placed by
 * provide is found in that map before the disk is tried, whether or not keep_loaded is set. The
 * values pointer stays null unless the status is loaded, so callers must test the status first.
 */
#include "calib/calibration_files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace lamina {

const calib_file_layout& layout_of(calib_file file) {
  // Indexed by the enumerator's number, so the rows must keep the order of calib_file: ir_perf is
  // 7 and takes the eighth row.
  static const calib_file_layout layouts[] = {
      {"vis_lowres_dark_model.tab", 0, 2 * 96 * 64}, {"vis_hires_dark_model.tab", 0, 2 * 96 * 192},
      {"vis_flatfield.qub", 23040, 96 * 64 * 64},    {"vis_hires_flatfield.qub", 23552, 96 * 192 * 192},
      {"ir_flatfield.qub", 40960, 352 * 64 * 64},    {"ir_hires_flatfield.qub", 40960, 352 * 64 * 128},
      {"vis_perf.qub", 23552, 352 * 64 * 64},        {"ir_perf.qub", 23040, 352 * 64 * 64},
      {"solar.qub", 27136, 352 * 64 * 64},
  };
  return layouts[static_cast<int>(file)];
}

calibration_source::calibration_source(std::string calib_dir, bool keep_loaded)
    : calib_dir_(std::move(calib_dir)), keep_loaded_(keep_loaded) {}

void calibration_source::provide(calib_file file, std::vector<float> values) {
  calib_block block;
  block.status = calib_status::loaded;
  block.path = calib_dir_ + PATH_SEPARATOR + layout_of(file).name;
  block.values = std::make_shared<const std::vector<float>>(std::move(values));
  const std::lock_guard<std::mutex> lock(mutex_);
  blocks_[file] = std::move(block);
}

calib_block calibration_source::load(calib_file file) {
  // Held through the read as well, so threads asking for the same kept file cause one read; loads
  // of different files also wait for each other.
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = blocks_.find(file);
  if (found != blocks_.end()) return found->second;
  calib_block block = read(file);
  // A failed block is kept too, so a file that appears later is not tried again.
  if (keep_loaded_) blocks_[file] = block;
  return block;
}

calib_block calibration_source::read(calib_file file) const {
  const calib_file_layout& layout = layout_of(file);
  calib_block block;
  block.path = calib_dir_ + PATH_SEPARATOR + layout.name;
  const file_handle stream(std::fopen(block.path.c_str(), "rb"));
  if (!stream) return block;

  // Set ahead of the seek and the read, so that a failure of either returns it.
  block.status = calib_status::too_short;
  auto values = std::make_shared<std::vector<float>>(layout.value_count);
  if (!seek_to(stream.get(), layout.offset) ||
      std::fread(values->data(), sizeof(float), values->size(), stream.get()) != values->size()) {
    return block;
  }
  // 1.0f lies in the file as 00 00 80 3F and becomes 3F 80 00 00 here.
  if (!host_is_little_endian()) {
    for (float& value : *values) {
      unsigned char bytes[4];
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

bool report_unloaded(const calib_block& block, const char* what, console& out) {
  switch (block.status) {
    case calib_status::loaded:
      return true;
    case calib_status::not_opened:
      out.print("ERROR opening %s! %s not performed\n", block.path.c_str(), what);
      return false;
    case calib_status::too_short:
      out.print("ERROR reading %s! %s not performed\n", block.path.c_str(), what);
      return false;
  }
  return false;
}

window_origin vis_hires_origin(const cube_label& label) {
  // The halving comes first and drops a remainder: offset 0 and width 63 give 2 x 31 = 62, not 63.
  return {2 * (std::int64_t{label.x_offset} + label.swath_width / 2),
          2 * (std::int64_t{label.z_offset} + label.swath_height / 2)};
}

}  // namespace lamina
