/*
 * Label text becomes a cube_label here in two readings that run side by side: each piece of a line
 * is matched against the conversion's own keywords, while the line is also gathered whole for the
 * identity texts. label_line_reader drives both and has to see the pieces in order, because an
 * open band-centre list carries over from one piece to the next through the label itself. Parsing
 * does not report bad values; it leaves the field or its flag as it was. label_problem then
 * decides, once the label has ended, whether the result can be used. Times and band centres stay
 * as text until iso_calendar_time or band_centers is asked to convert them.
 */
#include "cube/cube_label.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "cube/label_fields.h"

namespace lamina {
namespace {

// The comparison is made in the wide type, before the cast, so 3000000000 gives 2147483647 instead
// of a wrapped negative number.
std::int32_t clamp_to_int32(long long value) {
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// An integer as atol reads it: leading white space skipped, an optional
// sign and the digits after it; no number gives 0. Out-of-range values
// saturate instead of overflowing.
std::int32_t atol_value(const std::string& value) {
  // Base 10 is given explicitly, so a leading zero does not mean octal: "010" gives 10.
  return clamp_to_int32(std::strtoll(value.c_str(), nullptr, 10));
}

// Reads a value the way the C library's formatted scanning reads the
// label's formats "(%d,%d,%d)", "(%f,%f)" and "(%[^,],%[^,)]": literals
// must match exactly, numbers skip leading white space, text items skip
// nothing and take at least one character. Each call reports whether its
// item matched; the caller stores the items that matched, in order, and
// stops at the first that did not.
class value_scanner {
 public:
  // Keeps a pointer into the string's own buffer, so the string must outlive the scanner and stay
  // unchanged while it is in use.
  explicit value_scanner(const std::string& value) : at_(value.c_str()) {}

  // Skips no white space: in "(64 ,352,64)" the blank before the comma ends the scan after the
  // first item. A failed match does not move the position.
  bool literal(char c) {
    if (*at_ != c) return false;
    ++at_;
    return true;
  }

  bool integer(std::int32_t& out) {
    const char* p = at_;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // strtoll returns 0 both for "0" and for no number at all, so a digit is required first, after
    // at most one sign. That way "+-5" or an empty item fails and leaves `out` alone.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    out = clamp_to_int32(std::strtoll(p, &end, 10));
    at_ = end;
    return true;
  }

  bool real(float& out) {
    char* end = nullptr;
    const float value = std::strtof(at_, &end);
    // strtof skips leading white space itself and hands back the start position when it found no
    // number, which is the only sign of failure here.
    if (end == at_) return false;
    out = value;
    at_ = end;
    return true;
  }

  // Double quotes are ordinary characters here and stay in the item, which is why ZERO_SUB,
  // NORMAL_MODE and HIRES_MODE are written with theirs.
  bool text(std::string& out, const char* stops) {
    const std::size_t length = std::strcspn(at_, stops);
    if (length == 0) return false;
    out.assign(at_, length);
    at_ += length;
    return true;
  }

 private:
  const char* at_;
};

// Items are stored one at a time, so "(32,352" sets the first two and leaves the third at its
// earlier value. The closing parenthesis is not checked. The flags are only ever raised, so a
// later line that fails to parse does not withdraw an earlier one's values.
void scan_three_integers(const std::string& value, std::int32_t& first, std::int32_t& second,
                         std::int32_t& third, bool* first_set = nullptr, bool* second_set = nullptr) {
  value_scanner scan(value);
  std::int32_t item = 0;
  if (!scan.literal('(') || !scan.integer(item)) return;
  first = item;
  if (first_set != nullptr) *first_set = true;
  if (!scan.literal(',') || !scan.integer(item)) return;
  second = item;
  if (second_set != nullptr) *second_set = true;
  if (!scan.literal(',') || !scan.integer(item)) return;
  third = item;
}

void scan_two_reals(const std::string& value, float& first, float& second, bool& first_set,
                    bool& second_set) {
  value_scanner scan(value);
  float item = 0.0f;
  if (!scan.literal('(') || !scan.real(item)) return;
  first = item;
  first_set = true;
  if (!scan.literal(',') || !scan.real(item)) return;
  second = item;
  second_set = true;
}

void scan_two_texts(const std::string& value, std::string& first, std::string& second,
                    bool* first_set = nullptr, bool* second_set = nullptr) {
  value_scanner scan(value);
  std::string item;
  // The first item stops only at a comma, the second at a comma or a parenthesis. "(NORMAL)"
  // therefore gives "NORMAL)" as the first item and no second one.
  if (!scan.literal('(') || !scan.text(item, ",")) return;
  first = item;
  if (first_set != nullptr) *first_set = true;
  if (!scan.literal(',') || !scan.text(item, ",)")) return;
  second = item;
  if (second_set != nullptr) *second_set = true;
}

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The special core values: keywords whose value is only stored.
struct special_value_keyword {
  const char* keyword;
  // A pointer to member, so that one loop can store into whichever field the matching row names.
  std::int32_t cube_label::*field;
};
constexpr special_value_keyword SPECIAL_VALUE_KEYWORDS[] = {
    {"CORE_NULL", &cube_label::core_null},
    {"CORE_LOW_REPR_SATURATION", &cube_label::core_low_repr_saturation},
    {"CORE_LOW_INSTR_SATURATION", &cube_label::core_low_instr_saturation},
    {"CORE_HIGH_REPR_SATURATION", &cube_label::core_high_repr_saturation},
    {"CORE_HIGH_INSTR_SATURATION", &cube_label::core_high_instr_saturation},
};

// The identity text that `keyword` names (LABEL_FIELDS), or null.
std::string cube_identity::*identity_text(const std::string& keyword) {
  for (const label_field& field : LABEL_FIELDS) {
    if (field.item == label_item::identity && keyword == field.keyword) return field.identity;
  }
  return nullptr;
}

// Reads exactly `count` decimal digits of `text` from `at` into `out`.
bool read_digits(const std::string& text, std::size_t at, std::size_t count, int& out) {
  // Testing `at` first keeps the unsigned subtraction from wrapping, and subtracting avoids the
  // overflow that at + count could have. `out` is written only when all the digits were read.
  if (at > text.size() || count > text.size() - at) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// Appends the `count` last decimal digits of `value` (0 or more).
void append_digits(std::string& out, int value, int count) {
  // Makes room first, then fills it from the right, so short values get leading zeros: 4 with a
  // count of 2 appends "04".
  out.resize(out.size() + static_cast<std::size_t>(count));
  for (auto at = out.rbegin(); count-- > 0; ++at, value /= 10) *at = static_cast<char>('0' + value % 10);
}

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, since it indexes the table directly; the callers check or derive it
  // before they get here.
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Whether UTC had a leap second at the end of this day: the days IERS
// announced up to now (none since the end of 2016), each June 30 or
// December 31, as year x 10000 + month x 100 + day.
bool had_leap_second(int year, int month, int day) {
  static constexpr int DAYS[] = {19720630, 19721231, 19731231, 19741231, 19751231, 19761231, 19771231,
                                 19781231, 19791231, 19810630, 19820630, 19830630, 19850630, 19871231,
                                 19891231, 19901231, 19920630, 19930630, 19940630, 19951231, 19970630,
                                 19981231, 20051231, 20081231, 20120630, 20150630, 20161231};
  const int date = year * 10000 + month * 100 + day;
  return std::find(std::begin(DAYS), std::end(DAYS), date) != std::end(DAYS);
}

// Whether `text` from `at` is a time of day hh:mm:ss of that date,
// optionally with a fraction of one or more digits and a closing Z, and
// nothing after it. Second 60 stands only in a leap second that was.
bool is_time_of_day(const std::string& text, std::size_t at, int year, int month, int day) {
  int hour = 0, minute = 0, second = 0;
  // The length test comes before the first fixed index, so both colons are known to exist when
  // they are read. A text that ends right after its T fails in the first read_digits.
  if (!read_digits(text, at, 2, hour) || text.size() < at + 8 || text[at + 2] != ':' ||
      !read_digits(text, at + 3, 2, minute) || text[at + 5] != ':' || !read_digits(text, at + 6, 2, second)) {
    return false;
  }
  const bool leap_second = second == 60 && hour == 23 && minute == 59 && had_leap_second(year, month, day);
  if (hour > 23 || minute > 59 || (second > 59 && !leap_second)) return false;
  std::size_t end = at + 8;
  if (end < text.size() && text[end] == '.') {
    // Remembers where the fraction starts, so that a point with no digit after it is refused.
    const std::size_t digits = ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == digits) return false;
  }
  if (end < text.size() && text[end] == 'Z') ++end;
  return end == text.size();
}

}  // namespace

std::string unquoted(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  const auto trim = [&text, &first, &last] {
    while (first < last && is_line_blank(text[first])) ++first;
    while (last > first && is_line_blank(text[last - 1])) --last;
  };
  trim();
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (last - first >= 2 && text[first] == '"' && text[last - 1] == '"') {
    ++first;
    --last;
    trim();
  }
  return text.substr(first, last - first);
}

std::string iso_calendar_time(const std::string& label_time) {
  const std::string& t = label_time;
  int year = 0, month = 0, day = 0;
  if (!read_digits(t, 0, 4, year) || t.size() < 5 || t[4] != '-') return {};
  std::size_t date_end = 0;
  int day_of_year = 0;
  // The calendar form is tried first. For 2009-120 it reads month 12 but finds '0' where the
  // second '-' should be, so the text falls through to the three-digit day of year.
  if (read_digits(t, 5, 2, month) && t.size() > 7 && t[7] == '-') {
    if (!read_digits(t, 8, 2, day) || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month)) {
      return {};
    }
    date_end = 10;
  } else if (read_digits(t, 5, 3, day_of_year)) {
    if (day_of_year < 1 || day_of_year > (is_leap_year(year) ? 366 : 365)) return {};
    // Whole months are taken off until the rest fits: day 120 of 2009 goes 120, 89, 61, 30 while
    // the month goes from 1 to 4, giving April 30. The range check above ensures that the loop
    // stops by December.
    month = 1;
    day = day_of_year;
    while (day > days_in_month(year, month)) day -= days_in_month(year, month++);
    date_end = 8;
  } else {
    return {};
  }
  if (date_end < t.size() && (t[date_end] != 'T' || !is_time_of_day(t, date_end + 1, year, month, day)))
    return {};

  std::string result;
  append_digits(result, year, 4);
  result += '-';
  append_digits(result, month, 2);
  result += '-';
  append_digits(result, day, 2);
  if (date_end < t.size()) {
    std::size_t end = t.size();
    // The time is copied as text from its T on, so the fraction keeps its digits without rounding;
    // only the closing Z is left out.
    if (t[end - 1] == 'Z') --end;
    result.append(t, date_end, end - date_end);
  }
  return result;
}

bool apply_label_piece(const char* line, cube_label& label) {
  std::string keyword;
  const char* p = line;
  for (; *p != '\0' && *p != '='; ++p) {
    if (!is_line_blank(*p)) keyword += *p;
  }
  std::string value;
  if (*p == '=') {
    ++p;
    while (*p == ' ') ++p;
    value.assign(p, std::strcspn(p, "\r\n"));
  } else if (label.band_centers_open && keyword != "END") {
    label.band_center_text.append(line, std::strcspn(line, "\r\n"));
    label.band_centers_open = label.band_center_text.find(')') == std::string::npos;
    return false;
  }
  // Reaching this point ends an open list even if its parenthesis never came; only a new
  // BAND_BIN_CENTER opens one again.
  label.band_centers_open = false;

  if (keyword == "END") {
    label.end_found = true;
    return true;
  }
  if (keyword == "^QUBE") {
    label.qube_record = atol_value(value);
    // Set even if the value holds no number; the record is then 0, which label_problem refuses as
    // below 1.
    label.has_qube_record = true;
  } else if (keyword == "CORE_ITEMS") {
    // The label's order is samples, bands, lines, so the band count is the middle item.
    scan_three_integers(value, label.swath_width, label.band_count, label.swath_height);
  } else if (keyword == "SUFFIX_ITEMS") {
    scan_three_integers(value, label.suffix_samples, label.suffix_bands, label.suffix_lines,
                        &label.has_suffix_samples, &label.has_suffix_bands);
  } else if (keyword == "EXPOSURE_DURATION") {
    scan_two_reals(value, label.exposure_ir, label.exposure_vis, label.has_exposure_ir,
                   label.has_exposure_vis);
  } else if (keyword == "SAMPLING_MODE_ID") {
    scan_two_texts(value, label.sampling_mode_ir, label.sampling_mode_vis, &label.has_sampling_mode_ir,
                   &label.has_sampling_mode_vis);
  } else if (keyword == "BACKGROUND_SAMPLING_MODE_ID") {
    scan_two_texts(value, label.background_mode_ir, label.background_mode_vis);
  } else if (keyword == "X_OFFSET") {
    // Subtracting in the wide type keeps the smallest 32-bit value from overflowing. A value
    // without a number reads as 0 and becomes -1, which label_problem finds outside the frame.
    label.x_offset = clamp_to_int32(static_cast<long long>(atol_value(value)) - 1);
  } else if (keyword == "Z_OFFSET") {
    label.z_offset = clamp_to_int32(static_cast<long long>(atol_value(value)) - 1);
  } else if (keyword == "BAND_BIN_CENTER") {
    label.band_center_text = value;
    label.band_centers_open = value.find(')') == std::string::npos;
  } else {
    for (const special_value_keyword& entry : SPECIAL_VALUE_KEYWORDS) {
      if (keyword == entry.keyword) label.*entry.field = atol_value(value);
    }
  }
  return false;
}

void apply_identity_line(const std::string& line, cube_label& label) {
  // With no NUL, find gives npos and the minimum is the line's size. The test below then covers
  // both a missing '=' and one that stands after the NUL.
  const std::size_t end = std::min(line.find('\0'), line.size());
  const std::size_t equals = line.find('=');
  if (equals >= end) return;
  std::string keyword;
  for (std::size_t at = 0; at < equals; ++at) {
    if (!is_line_blank(line[at])) keyword += line[at];
  }
  std::string cube_identity::*const text = identity_text(keyword);
  if (text == nullptr) return;
  std::size_t first = equals + 1;
  while (first < end && line[first] == ' ') ++first;
  std::size_t last = first;
  while (last < end && line[last] != '\r' && line[last] != '\n') ++last;
  label.identity.*text = unquoted(line.substr(first, last - first));
}

bool label_line_reader::take(const std::string& piece) {
  const bool end = apply_label_piece(piece.c_str(), label_);
  // line_ never grows past the limit, so the subtraction cannot wrap; once the line is full,
  // further pieces add nothing to it but still reach apply_label_piece.
  line_.append(piece, 0, std::min(piece.size(), LABEL_LINE_LIMIT - line_.size()));
  if (end || (!piece.empty() && piece.back() == '\n')) finish();
  return end;
}

void label_line_reader::finish() {
  if (!line_.empty()) apply_identity_line(line_, label_);
  // Clearing makes a repeated finish() harmless, so callers may call it after a line that its LF
  // has already ended.
  line_.clear();
}

bool apply_label_line(const std::string& line, cube_label& label) {
  label_line_reader reader(label);
  // A line of 300 bytes goes in as pieces of 255 and 45, the same cut the reader makes.
  for (std::size_t at = 0; at < line.size(); at += LABEL_PIECE_BYTES) {
    if (reader.take(line.substr(at, LABEL_PIECE_BYTES))) return true;
  }
  reader.finish();
  return false;
}

std::vector<float> band_centers(const cube_label& label) {
  const std::string& text = label.band_center_text;
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::vector<float> centers;
  const char* at = text.c_str() + open + 1;
  const char* const end = text.c_str() + close;
  while (at < end) {
    char* after = nullptr;
    const float value = std::strtof(at, &after);
    // strtof does not know where the list ends, so a number that reaches past the closing
    // parenthesis is refused as well as a missing one.
    if (after == at || after > end) return {};
    centers.push_back(value);
    at = after;
    while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
    // The test also steps over the comma. Numbers parted by blanks alone give an empty result.
    if (at < end && *at++ != ',') return {};
  }
  if (centers.size() != static_cast<std::size_t>(FRAME_BANDS)) return {};
  return centers;
}

std::optional<std::string> label_problem(const cube_label& label) {
  // The checks run from the general to the particular: a label that was cut short is reported as
  // such, not by the fields it never reached, and values are judged only once the required ones
  // are known to be set.
  if (!label.end_found) return "The label ends without an END line";

  std::string unset;
  // Gathers all the missing items into one message, separated by commas, instead of stopping at
  // the first.
  const auto note_unset = [&unset](bool set, const char* what) {
    if (set) return;
    if (!unset.empty()) unset += ", ";
    unset += what;
  };
  note_unset(label.has_qube_record, "^QUBE");
  note_unset(label.has_suffix_samples, "SUFFIX_ITEMS item 1");
  note_unset(label.has_suffix_bands, "SUFFIX_ITEMS item 2");
  note_unset(label.has_exposure_ir, "EXPOSURE_DURATION item 1");
  note_unset(label.has_exposure_vis, "EXPOSURE_DURATION item 2");
  note_unset(label.has_sampling_mode_ir, "SAMPLING_MODE_ID item 1");
  note_unset(label.has_sampling_mode_vis, "SAMPLING_MODE_ID item 2");
  if (!unset.empty()) return "The label does not set " + unset;

  // window_fits works in 64 bits, so offset plus size cannot overflow. An offset of 32 with a
  // width of 32 just fits, 33 does not, and a size of 0 passes.
  if (!window_fits(label.x_offset, label.swath_width, FRAME_SAMPLES) ||
      !window_fits(label.z_offset, label.swath_height, FRAME_LINES)) {
    return "The swath of " + std::to_string(label.swath_width) + " samples x " +
           std::to_string(label.swath_height) + " lines at X_OFFSET " +
           std::to_string(static_cast<std::int64_t>(label.x_offset) + 1) + ", Z_OFFSET " +
           std::to_string(static_cast<std::int64_t>(label.z_offset) + 1) + " lies outside the 64 x 64 frame";
  }
  if (label.band_count != FRAME_BANDS) {
    return "CORE_ITEMS gives " + std::to_string(label.band_count) + " bands, not 352";
  }
  if (label.qube_record < 1) {
    return "^QUBE gives core record " + std::to_string(label.qube_record) + ", below 1";
  }
  // The third suffix count may be missing, as it defaults to 0, but it must not be negative when
  // given.
  if (label.suffix_samples < 0 || label.suffix_bands < 0 || label.suffix_lines < 0) {
    return "SUFFIX_ITEMS holds a negative count";
  }
  return std::nullopt;
}

}  // namespace lamina
