// The settings a cube's label gives, and the keyword rules that read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lamina {

constexpr int FRAME_SAMPLES = 64;
constexpr int FRAME_LINES = 64;
constexpr int FRAME_BANDS = 352;
constexpr int VIS_BANDS = 96;
constexpr std::int64_t LABEL_RECORD_BYTES = 512;

// Mode texts as a label writes them, double quotes included.
constexpr const char* ZERO_SUB = "\"ZERO_SUB\"";
constexpr const char* NORMAL_MODE = "\"NORMAL\"";
constexpr const char* HIRES_MODE = "\"HI-RES\"";

// The IR item of a two-item keyword comes first, the VIS item second.
// Offsets are 0-based frame positions (the label counts from 1).
struct cube_label {
  std::int32_t swath_width = 64;
  std::int32_t band_count = 352;
  std::int32_t swath_height = 64;
  std::int32_t qube_record = 0;
  std::int32_t suffix_samples = 0;
  std::int32_t suffix_bands = 0;
  std::int32_t suffix_lines = 0;
  float exposure_ir = 0.0f;
  float exposure_vis = 0.0f;
  std::string sampling_mode_ir;
  std::string sampling_mode_vis;
  std::string background_mode_ir = "NORMAL";
  std::string background_mode_vis = "NORMAL";
  std::int32_t x_offset = 0;
  std::int32_t z_offset = 0;
  // The text of BAND_BIN_CENTER, the band centres in micrometres as the
  // label lists them: its value and the lines that continue it up to the
  // closing parenthesis, joined. The JSON record and the FITS table read it (band_centers()).
  std::string band_center_text;
  bool band_centers_open = false;  // a line without '=' continues the list

  // The fields above that have no value until the label sets them.
  bool has_qube_record = false;
  bool has_suffix_samples = false;
  bool has_suffix_bands = false;
  bool has_exposure_ir = false;
  bool has_exposure_vis = false;
  bool has_sampling_mode_ir = false;
  bool has_sampling_mode_vis = false;
  // The label ended with its END line, not with the end of the file.
  bool end_found = false;
};

// Applies one label line (one piece of at most 255 characters, line end
// included) to `label`. The keyword is the text before the first '=', with
// every space, tab, CR and LF dropped; the value follows the '=' after its
// leading spaces, up to the first CR or LF. Returns true for the END line.
bool apply_label_line(const char* line, cube_label& label);

// The label's BAND_BIN_CENTER values, when it lists exactly one for each of
// the 352 bands and each is a number; else nothing.
std::vector<float> band_centers(const cube_label& label);

// Why the tool cannot convert a cube with this label, or an empty text when
// it can: the label must end with END, set the fields without a default, put
// the swath inside the 64 x 64 frame, give 352 bands, a core record from 1
// and no negative suffix count.
std::string label_problem(const cube_label& label);

// Whether `count` positions from `origin` lie inside [0, extent).
inline bool window_fits(std::int64_t origin, std::int64_t count, std::int64_t extent) {
  return origin >= 0 && count >= 0 && origin + count <= extent;
}

inline bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace lamina
