// The settings a cube's label gives, and the keyword rules that read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The special core values a label may redefine, as they stand when it does
// not: a count equal to one of them is no measurement.
constexpr std::int32_t DEFAULT_CORE_NULL = -8192;
constexpr std::int32_t DEFAULT_CORE_LOW_REPR_SATURATION = -32767;
constexpr std::int32_t DEFAULT_CORE_LOW_INSTR_SATURATION = -32766;
constexpr std::int32_t DEFAULT_CORE_HIGH_REPR_SATURATION = -32764;
constexpr std::int32_t DEFAULT_CORE_HIGH_INSTR_SATURATION = -32765;

// What the label says about the observation, each text without its
// enclosing double quotes and blanks (unquoted()); empty when the label does
// not say. Each comes from its whole label line, however many pieces the
// line arrives in (see label_line_reader).
struct cube_identity {
  std::string start_time;                    // START_TIME
  std::string stop_time;                     // STOP_TIME
  std::string target_name;                   // TARGET_NAME
  std::string observation_id;                // OBSERVATION_ID
  std::string product_id;                    // PRODUCT_ID
  std::string spacecraft_clock_start_count;  // SPACECRAFT_CLOCK_START_COUNT
  std::string instrument_id;                 // INSTRUMENT_ID
  std::string instrument_host_name;          // INSTRUMENT_HOST_NAME
  std::string mission_name;                  // MISSION_NAME
  std::string target_desc;                   // TARGET_DESC
};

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
  // The special core values (CORE_NULL, CORE_LOW_REPR_SATURATION,
  // CORE_LOW_INSTR_SATURATION, CORE_HIGH_REPR_SATURATION,
  // CORE_HIGH_INSTR_SATURATION). The frame does not depend on them; the
  // reader's quality flags do.
  std::int32_t core_null = DEFAULT_CORE_NULL;
  std::int32_t core_low_repr_saturation = DEFAULT_CORE_LOW_REPR_SATURATION;
  std::int32_t core_low_instr_saturation = DEFAULT_CORE_LOW_INSTR_SATURATION;
  std::int32_t core_high_repr_saturation = DEFAULT_CORE_HIGH_REPR_SATURATION;
  std::int32_t core_high_instr_saturation = DEFAULT_CORE_HIGH_INSTR_SATURATION;
  cube_identity identity;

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

// The reader takes a label line in pieces of at most LABEL_PIECE_BYTES
// bytes, and lamina's own keywords (everything but the identity texts) read
// each piece as a line of its own: a longer line's later pieces count as
// lines too, and a piece "END" ends the label wherever it stands. The
// identity texts, which lamina does not use, are read from the whole line,
// up to its first LABEL_LINE_LIMIT bytes, so that a label cannot make it
// grow without bound.
constexpr std::size_t LABEL_PIECE_BYTES = 255;
constexpr std::size_t LABEL_LINE_LIMIT = 64 * 1024;

// Applies one piece of a label line (at most LABEL_PIECE_BYTES characters,
// line end included) to lamina's own keywords. The keyword is the text
// before the first '=', with every space, tab, CR and LF dropped; the value
// follows the '=' after its leading spaces, up to the first CR or LF.
// Returns true for the END line.
bool apply_label_piece(const char* piece, cube_label& label);

// Applies a whole label line to the identity texts: a line with an '=',
// its keyword and value found as apply_label_piece finds them, the value
// stored unquoted(). The line ends at its first NUL byte.
void apply_identity_line(const std::string& line, cube_label& label);

// A label's lines as they arrive, piece by piece: each piece goes to
// apply_label_piece, and each whole line (its first LABEL_LINE_LIMIT bytes)
// to apply_identity_line once its LF, the END piece or finish() ends it.
class label_line_reader {
 public:
  explicit label_line_reader(cube_label& label) : label_(label) {}

  // Takes the next piece, NUL bytes included; returns true for END.
  bool take(const std::string& piece);
  // The label's bytes end: a line without its LF ends here.
  void finish();

 private:
  cube_label& label_;
  std::string line_;
};

// Applies one whole label line, with or without its line end, as the
// reader would: its pieces, then its identity text. Returns true for END.
bool apply_label_line(const std::string& line, cube_label& label);

// `text` without the blanks (spaces, tabs, CR, LF) around it, then without
// one pair of double quotes that encloses it, then without the blanks inside
// them: "\"HI-RES\"" gives HI-RES, " \" A \" " gives A. A lone quote stays.
std::string unquoted(const std::string& text);

// A label time in ISO 8601 calendar form, YYYY-MM-DDThh:mm:ss with the
// fraction of a second as the label gives it, without a zone letter:
// 2009-120T06:12:43.001Z gives 2009-04-30T06:12:43.001. Takes the label's
// day-of-year form YYYY-DDD[Thh:mm:ss[.f...][Z]] and the calendar form
// YYYY-MM-DD[Thh:mm:ss[.f...][Z]]; a date alone gives a date alone. Fields
// must have exactly their digits and lie in range (day of year 1 to 365, or
// 366 in a leap year; second 60 only at 23:59 of a day that ended with a
// leap second); anything else gives an empty text.
std::string iso_calendar_time(const std::string& label_time);

// The label's BAND_BIN_CENTER values, when it lists exactly one for each of
// the 352 bands and each is a number; else nothing.
std::vector<float> band_centers(const cube_label& label);

// Why the tool cannot convert a cube with this label, if it cannot: the
// label must end with END, set the fields without a default, put the swath
// inside the 64 x 64 frame, give 352 bands, a core record from 1 and no
// negative suffix count.
std::optional<std::string> label_problem(const cube_label& label);

// Whether `count` positions from `origin` lie inside [0, extent).
inline bool window_fits(std::int64_t origin, std::int64_t count, std::int64_t extent) {
  return origin >= 0 && count >= 0 && origin + count <= extent;
}

inline bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace lamina
