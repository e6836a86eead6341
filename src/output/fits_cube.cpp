#include "output/fits_cube.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cube/label_fields.h"
#include "output/band_wavelengths.h"
#include "platform/float_buffer.h"
#include "platform/name_text.h"

namespace lamina {

namespace {

// The longest COMMENT or HISTORY text written on one card: a card holds 72
// characters after its keyword, and a text that fills them would look cut.
constexpr std::size_t LINE_WIDTH = 71;

// CFITSIO's buffer: a block from allocate_large whose first BLOCK_PREFIX
// bytes hold its capacity. Each time CFITSIO defines a unit it
// reallocates its buffer to the exact end of that unit, zeroing what that
// adds, and past the end it asks for its growth step more: kept in place up
// to the capacity, the buffer is neither copied nor given back page by
// page. Beyond, it doubles.
constexpr std::size_t BLOCK_PREFIX = 64;

void* block_buffer(void* block, std::size_t capacity) {
  std::memcpy(block, &capacity, sizeof capacity);
  return static_cast<unsigned char*>(block) + BLOCK_PREFIX;
}

void* block_of(void* buffer) { return static_cast<unsigned char*>(buffer) - BLOCK_PREFIX; }

void* keep_or_grow(void* buffer, std::size_t bytes) {
  if (buffer == nullptr) return nullptr;  // the file always starts with its buffer
  std::size_t capacity = 0;
  std::memcpy(&capacity, block_of(buffer), sizeof capacity);
  if (bytes <= capacity) return buffer;
  capacity = std::max(bytes, 2 * capacity);
  void* grown = std::realloc(block_of(buffer), BLOCK_PREFIX + capacity);
  return grown == nullptr ? nullptr : block_buffer(grown, capacity);
}

// A CFITSIO file in memory; closed, and its buffer freed, when it goes.
// CFITSIO is told the file is empty: it takes the size it is given for the
// file's and, before it adds a unit, steps over every unit it finds there,
// so a block that held an earlier file (the allocator hands blocks out
// again) would have that file's units taken into this one. Its growth step
// is one record: the block, allocated at twice the `expected` size of the
// file, takes in every step without a copy. (A step of the whole file made
// CFITSIO fail to read back the row descriptors of a tile-compressed image
// of small tiles, past what it held for the end of the file.) Large pages,
// since fresh pages cost more than the writing itself; only the pages
// written are touched.
class memory_fits {
 public:
  memory_fits(std::size_t expected, fits_bytes earlier) {
    const std::size_t capacity = 2 * expected;
    void* block = nullptr;
    if (earlier.offset() == BLOCK_PREFIX && earlier.capacity() >= capacity) {
      block = earlier.take_block();
    } else {
      block = allocate_large(BLOCK_PREFIX + capacity);
      if (block == nullptr) throw std::bad_alloc();
    }
    buffer_ = block_buffer(block, capacity);
    fits_create_memfile(&file_, &buffer_, &size_, 2880, keep_or_grow, &status_);
  }
  ~memory_fits() {
    if (file_ != nullptr) {
      int ignored = 0;
      fits_close_file(file_, &ignored);
    }
    if (buffer_ != nullptr) std::free(block_of(buffer_));
  }
  memory_fits(const memory_fits&) = delete;
  memory_fits& operator=(const memory_fits&) = delete;

  fitsfile* file() { return file_; }
  int& status() { return status_; }

  // The file's bytes once it is closed, in the buffer, which goes with
  // them; empty after an error. The buffer may be longer than the file,
  // which ends with the current unit.
  fits_bytes close() {
    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    fits_get_hduaddrll(file_, &header_start, &data_start, &data_end, &status_);
    fits_close_file(file_, &status_);
    file_ = nullptr;
    if (status_ != 0) return {};
    const auto end = static_cast<std::size_t>((data_end + 2879) / 2880 * 2880);
    std::size_t capacity = 0;
    std::memcpy(&capacity, block_of(buffer_), sizeof capacity);
    fits_bytes bytes(block_of(buffer_), BLOCK_PREFIX, std::min(end, size_), capacity);
    buffer_ = nullptr;
    return bytes;
  }

  std::string error() const {
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status_, text);
    return text;
  }

 private:
  fitsfile* file_ = nullptr;
  void* buffer_ = nullptr;
  std::size_t size_ = 0;  // as CFITSIO has it
  int status_ = 0;
};

// A card holds 80 characters; a CONTINUE card's text starts in column 11.
constexpr std::size_t CARD_WIDTH = 80;
constexpr std::size_t CONTINUE_ROOM = CARD_WIDTH - 10 - 3;  // the quotes and '&' around a piece

// A text as the header holds it: printable ASCII, every other byte of a
// name or a label text, '%' itself and the quote written %XX. A quote
// would not read back: astropy's reader ends a string at a quote that
// blanks and '/' follow, and undoes a doubled quote twice in a text on
// CONTINUE cards.
std::string header_text(const std::string& bytes) {
  std::string text;
  for (const char c : escaped_bytes(bytes)) text += c == '\'' ? std::string("%27") : std::string(1, c);
  return text;
}

// Whether astropy could take a card holding `text` alone for a
// record-valued keyword card, "NAME.FIELD: number": a name of letters,
// digits, '_' and '.' that starts with a letter or '_', ':', blanks, then
// only the characters of a number, one digit at least. (Its own pattern
// is narrower: a text this takes in for nothing only gets two cards.)
bool looks_record_valued(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 2 > text.size() || text[colon + 1] != ' ')
    return false;
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  };
  if (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.' ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), name_char)) {
    return false;
  }
  const std::size_t number = text.find_first_not_of(' ', colon + 1);
  if (number == std::string::npos) return false;
  const std::string rest = text.substr(number);
  return rest.find_first_not_of("0123456789+-.DE") == std::string::npos &&
         rest.find_first_of("0123456789") != std::string::npos;
}

// The cards of a header text (no quotes in it) under the long-string
// convention (LONGSTRN), so that CFITSIO and astropy read it back as it is:
// - a text that fits stands on one card, padded to 8 characters as CFITSIO
//   pads it, unless looks_record_valued;
// - else it goes on in pieces, each but the last ending with the '&' that
//   says it goes on, over at least two cards: CONTINUE cards written as they
//   are (CFITSIO's writer leaves a closing '&' in the last piece, which
//   readers take for that marker, and capitals a CONTINUE card up to its
//   first '=' when it adds the comment);
// - a text whose last piece ends with '&' has the marker after it too, and
//   an empty CONTINUE card closes it, as astropy writes it (CFITSIO's reader
//   keeps that marker: it reads one '&' more).
// `head` is the first card up to the value: the keyword and "= ".
std::vector<std::string> text_cards(const std::string& head, const std::string& text) {
  const std::size_t first_room = CARD_WIDTH - head.size() - 3;
  if (text.size() <= first_room + 1 && !looks_record_valued(text)) {
    std::string value = text;
    if (value.size() < 8) value.resize(8, ' ');
    return {head + "'" + value + "'"};
  }
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += pieces.back().size())
    pieces.push_back(text.substr(at, pieces.empty() ? first_room : CONTINUE_ROOM));
  if (pieces.size() == 1) {  // a record-valued look that fits one card
    pieces.push_back(pieces[0].substr(pieces[0].size() - 1));
    pieces[0].pop_back();
  }
  const bool closing_card = pieces.back().back() == '&';
  std::vector<std::string> cards;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool goes_on = closing_card || i + 1 < pieces.size();
    cards.push_back((i == 0 ? head : "CONTINUE  ") + "'" + pieces[i] + (goes_on ? "&'" : "'"));
  }
  if (closing_card) cards.push_back("CONTINUE  ''");
  return cards;
}

// Writes a text keyword: header_text on as many cards as text_cards
// needs. The comment goes on the last card only when it fits there whole;
// CFITSIO would cut it at column 80.
void write_text(memory_fits& fits, const std::string& key, const std::string& value, const char* comment) {
  fitsfile* file = fits.file();
  int& status = fits.status();
  // The keyword as CFITSIO writes it: in 8 columns, or a HIERARCH name.
  char made[FLEN_CARD] = "";
  char no_value[] = "''";
  fits_make_key(key.c_str(), no_value, "", made, &status);
  if (status != 0) return;
  const std::string keyword_card(made);
  std::vector<std::string> cards =
      text_cards(keyword_card.substr(0, keyword_card.rfind("''")), header_text(value));
  std::string& text = cards.back();
  // Comments start after column 30 where they fit so, as CFITSIO aligns
  // them.
  const std::size_t length = std::strlen(comment);
  const std::size_t room = length < 77 ? 77 - length : 0;  // " / " and the comment before column 80
  if (text.size() < 30 && room > 30) text.resize(30, ' ');
  if (text.size() < room) {
    text += " / ";
    text += comment;
  }
  for (const std::string& card : cards) fits_write_record(file, card.c_str(), &status);
}

template <typename Value>
void write_number(memory_fits& fits, const char* key, int type, Value value, const char* comment) {
  fits_write_key(fits.file(), type, key, &value, comment, &fits.status());
}

// `text` in lines of at most LINE_WIDTH characters, broken after the last
// blank (dropped) or '/' that fits, else where the line is full; lines
// after the first start with `indent` blanks.
std::vector<std::string> wrapped(const std::string& text, std::size_t indent = 0) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string lead(lines.empty() ? 0 : indent, ' ');
    const std::size_t room = LINE_WIDTH - lead.size();
    if (text.size() - at <= room) {
      lines.push_back(lead + text.substr(at));
      break;
    }
    std::size_t cut = text.find_last_of(' ', at + room);
    std::size_t next = cut + 1;
    if (cut == std::string::npos || cut <= at) {
      cut = text.find_last_of('/', at + room - 1);
      cut = cut == std::string::npos || cut <= at ? at + room : cut + 1;
      next = cut;
    }
    lines.push_back(lead + text.substr(at, cut - at));
    at = next;
  }
  return lines;
}

void write_comment(memory_fits& fits, const std::string& text) {
  for (const std::string& line : wrapped(text)) fits_write_comment(fits.file(), line.c_str(), &fits.status());
}

void write_history(memory_fits& fits, const std::string& text) {
  for (const std::string& line : wrapped(text, 2))
    fits_write_history(fits.file(), line.c_str(), &fits.status());
}

// CHECKSUM and DATASUM written before the data, so that their values,
// filled in at the end, do not make the header grow past the data.
void reserve_checksums(memory_fits& fits) {
  fits_write_key_str(fits.file(), "CHECKSUM", "0000000000000000", "HDU checksum", &fits.status());
  fits_write_key_str(fits.file(), "DATASUM", "0", "data unit checksum", &fits.status());
}

// Array indices to frame samples and lines, from 1, and band indices
// through the table WCS-TAB to wavelengths in micrometres.
void write_axes(memory_fits& fits, const cube_label& label) {
  write_text(fits, "CTYPE1", "SAMPLE", "frame sample, from 1");
  write_number(fits, "CRPIX1", TDOUBLE, 1.0, "first array column");
  write_number(fits, "CRVAL1", TDOUBLE, label.x_offset + 1.0, "its frame sample (XOFFSET)");
  write_number(fits, "CDELT1", TDOUBLE, 1.0, "frame samples per array column");
  write_text(fits, "CTYPE2", "LINE", "frame line, from 1");
  write_number(fits, "CRPIX2", TDOUBLE, 1.0, "first array row");
  write_number(fits, "CRVAL2", TDOUBLE, label.z_offset + 1.0, "its frame line (ZOFFSET)");
  write_number(fits, "CDELT2", TDOUBLE, 1.0, "frame lines per array row");
  write_text(fits, "CTYPE3", "WAVE-TAB", "wavelength, from table WCS-TAB");
  write_text(fits, "CUNIT3", "um", "micrometres");
  write_number(fits, "CRPIX3", TDOUBLE, 1.0, "first band");
  write_number(fits, "CRVAL3", TDOUBLE, 1.0, "its index into the table, from 1");
  write_number(fits, "CDELT3", TDOUBLE, 1.0, "table index per band");
  write_text(fits, "PS3_0", "WCS-TAB", "extension of the wavelength table");
  write_text(fits, "PS3_1", "COORDS", "its column of wavelengths");
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The observation as the label names it; only the fields that have a value.
void write_identity(memory_fits& fits, const cube_label& label) {
  for (const label_field& field : LABEL_FIELDS) {
    if (field.fits_keyword == nullptr) continue;
    const field_value value = value_of(field, label);
    if (value.present) {
      write_text(fits, field.fits_keyword, value.text, (std::string("label ") + field.keyword).c_str());
      continue;
    }
    const field_value given = raw_value(field, label);
    if (field.kind == field_kind::time && given.present) {
      write_comment(fits, std::string("No ") + field.fits_keyword + ": the label's " + field.keyword + ", " +
                              escaped_bytes(given.text) + ", is not a time.");
    }
  }
}

// What a value is, how the band images store it, and which way is up.
void write_value_comments(memory_fits& fits) {
  write_comment(fits,
                "A value is the core's count of its band and position after the calibration chain, each "
                "step only where its stage ran (STAGE keywords, HISTORY): the count (a negative one read "
                "as 0), plus the recorded IR background for IR bands unless BKGIR is ZERO_SUB; minus the "
                "VIS dark current for the exposure (clamped at 0); minus the straight line fitted to the "
                "IR background along the lines, + 0.5 (clamped at 0); times the VIS flat field, or "
                "divided by the IR flat field; VIS: times responsivity / EXPVIS x SCALE x 1e-7, IR: "
                "divided by (responsivity x EXPIR / SCALE); divided by (solar spectrum x 1e-12). It has "
                "no physical unit, hence no BUNIT.");
  write_comment(fits,
                "The band images (PNG) store min(65535, trunc(10 x value)) of each value, 0 for a "
                "negative value and for NaN.");
  write_comment(fits, "NaN: no measurement, where QUALITY holds 2, 4, 8 or 16 (see its QFLAGn).");
  write_comment(fits,
                "Orientation: array row 1 is frame line ZOFFSET, the top row of the swath in the band "
                "images, and array column 1 frame sample XOFFSET; FITS viewers draw row 1 at the bottom.");
  write_comment(fits,
                "CUBE is the cube file converted; STAGE <name> a calibration stage's outcome and FILE "
                "<name> the file it read or tried (HIERARCH keywords).");
  write_comment(fits,
                "Texts: each byte outside printable ASCII, and %, is written %XX; in keyword values the "
                "quote too (%27).");
}

void write_header(memory_fits& fits, const cube_label& label, const fits_cube_facts& facts) {
  write_axes(fits, label);
  write_text(fits, "ORIGIN", "LAMINA", "institution or program that wrote the file");
  write_identity(fits, label);
  write_text(fits, "CUBE", facts.cube_path, "the cube file converted");
  write_number(fits, "SWATHW", TINT, label.swath_width, "swath width in samples (CORE_ITEMS 1)");
  write_number(fits, "SWATHH", TINT, label.swath_height, "swath height in lines (CORE_ITEMS 3)");
  write_number(fits, "XOFFSET", TINT, label.x_offset + 1, "first swath sample in the frame, from 1");
  write_number(fits, "ZOFFSET", TINT, label.z_offset + 1, "first swath line in the frame, from 1");
  write_text(fits, "SAMPVIS", unquoted(label.sampling_mode_vis), "VIS sampling mode (SAMPLING_MODE_ID 2)");
  write_text(fits, "SAMPIR", unquoted(label.sampling_mode_ir), "IR sampling mode (SAMPLING_MODE_ID 1)");
  write_text(fits, "BKGVIS", unquoted(label.background_mode_vis), "VIS background mode");
  write_text(fits, "BKGIR", unquoted(label.background_mode_ir), "IR background mode");
  // The label writes an exposure below 0 (-999) for "not applicable", as
  // for a channel switched off.
  const struct {
    const char* key;
    const char* channel;
    float value;
    const char* comment;
  } exposures[] = {{"EXPVIS", "VIS", label.exposure_vis, "VIS exposure (EXPOSURE_DURATION 2)"},
                   {"EXPIR", "IR", label.exposure_ir, "IR exposure (EXPOSURE_DURATION 1)"}};
  for (const auto& exposure : exposures) {
    if (exposure.value >= 0.0f) {
      write_number(fits, exposure.key, TFLOAT, exposure.value, exposure.comment);
    } else {
      write_comment(fits, std::string("No ") + exposure.key + ": the label gives the " + exposure.channel +
                              " exposure as " + number_text(exposure.value) + ", not applicable.");
    }
  }
  write_number(fits, "SCALE", TFLOAT, facts.scale_factor, "scale factor of the responsivity step");
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const stage_outcome& outcome = facts.stages[static_cast<std::size_t>(stage)];
    std::string upper = stage_name(static_cast<calib_stage>(stage));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_text(fits, "HIERARCH STAGE " + upper, outcome_word(outcome.status), "calibration stage outcome");
    if (!outcome.path.empty())
      write_text(fits, "HIERARCH FILE " + upper, outcome.path, "file it read or tried");
  }
  write_text(fits, "PROGRAM", facts.program, "program and version that wrote this file");
  fits_write_date(fits.file(), &fits.status());
  write_value_comments(fits);
  write_history(fits,
                "Calibration chain, in order: each stage, its outcome, its file and the file's SHA-256.");
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const auto i = static_cast<std::size_t>(stage);
    const fits_stage_file& file = facts.stage_files[i];
    const std::string& path = file.path.empty() ? facts.stages[i].path : file.path;
    std::string line = std::string(stage_name(static_cast<calib_stage>(stage))) + ": " +
                       outcome_word(facts.stages[i].status);
    if (!path.empty()) line += ", file " + escaped_bytes(path);
    write_history(fits, line);
    if (!file.sha256.empty()) write_history(fits, "sha256 " + file.sha256);
  }
  reserve_checksums(fits);
}

// The FITS data checksum of a unit: the 32-bit ones' complement sum of its
// big-endian words, the zero fill adding nothing.
std::uint32_t folded(std::uint64_t sum) {
  while ((sum >> 32) != 0) sum = (sum & 0xffffffffu) + (sum >> 32);
  return static_cast<std::uint32_t>(sum);
}

// A float32's big-endian word is its bit pattern.
std::uint32_t data_sum(const float* values, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, values + i, sizeof bits);
    sum += bits;
  }
  return folded(sum);
}

// DATASUM from the data as written, and CHECKSUM from it and the header:
// CFITSIO would read the whole unit back to sum it.
void write_checksums(memory_fits& fits, std::uint32_t datasum) {
  fits_update_key_str(fits.file(), "DATASUM", std::to_string(datasum).c_str(), "data unit checksum",
                      &fits.status());
  fits_update_chksum(fits.file(), &fits.status());
}

// The swath of every band, sample fastest, then line, then band: a call
// per band, straight from its plane when the swath is the frame's width,
// else from its rows gathered into one band's room. The planes come a tile
// of bands at a time, each band written while it is in the cache; a copy of
// the whole swath first would cost more (megabytes of memory) than the
// calls save. The checksum is summed band by band as each is written.
void write_image(memory_fits& fits, band_tiles& planes, const cube_label& label) {
  const auto width = static_cast<std::size_t>(label.swath_width);
  const auto height = static_cast<std::size_t>(label.swath_height);
  const std::size_t band_values = width * height;
  std::vector<float> gathered(width == FRAME_SAMPLES ? 0 : band_values);
  std::uint64_t sum = 0;
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const float* values = planes.plane(band) + static_cast<std::size_t>(label.z_offset) * FRAME_SAMPLES;
    if (width != FRAME_SAMPLES) {
      float* out = gathered.data();
      for (std::size_t l = 0; l < height; ++l)
        out = std::copy_n(values + l * FRAME_SAMPLES + static_cast<std::size_t>(label.x_offset), width, out);
      values = gathered.data();
    }
    sum += data_sum(values, band_values);
    fits_write_img(fits.file(), TFLOAT,
                   static_cast<LONGLONG>(band_values * static_cast<std::size_t>(band) + 1),
                   static_cast<LONGLONG>(band_values), const_cast<float*>(values), &fits.status());
  }
  write_checksums(fits, folded(sum));
}

// The reader's flags as they are: they already stand band by band, line by
// line over the swath, as the image wants them. They are almost all 0, so
// the image is stored tile-compressed (a binary table that readers open as
// the image), a tile per band plane: CFITSIO compresses each as it is
// written. Rice on bytes packs a plane of zeros into a few bytes and is
// faster than gzip for the same size; the unit's checksums are CFITSIO's,
// of the table it wrote.
void write_quality(memory_fits& fits, const cube_label& label, const swath_quality* quality) {
  fitsfile* file = fits.file();
  int& status = fits.status();
  long axes[3] = {label.swath_width, label.swath_height, FRAME_BANDS};
  long tile[3] = {axes[0], axes[1], 1};
  fits_set_compression_type(file, RICE_1, &status);
  fits_set_tile_dim(file, 3, tile, &status);
  fits_create_img(file, BYTE_IMG, 3, axes, &status);
  fits_set_compression_type(file, NOCOMPRESS, &status);
  // CFITSIO names the table COMPRESSED_IMAGE; its readers show the image.
  fits_update_key_str(file, "EXTNAME", "QUALITY", "the reader's quality flags", &status);
  // The table has 2 axes of its own: WCSAXES says the coordinates are the
  // image's 3, before the keywords of axis 3.
  write_number(fits, "WCSAXES", TINT, 3, "coordinate axes: those of the image");
  write_axes(fits, label);
  write_comment(fits,
                "Each byte: 0 for a measurement, else one flag (QFLAGn). The primary image holds NaN "
                "where the flag is 2, 4, 8 or 16, the chain's value elsewhere.");
  write_text(fits, "QFLAG1", "negative count read as 0", "flag 1");
  write_text(fits, "QFLAG2", "NULL: no data taken", "flag 2, label CORE_NULL");
  write_text(fits, "QFLAG4", "low saturation", "flag 4, label CORE_LOW_*_SATURATION");
  write_text(fits, "QFLAG8", "high saturation", "flag 8, label CORE_HIGH_*_SATURATION");
  write_text(fits, "QFLAG16", "missing: beyond the end of the file", "flag 16, read as 0");
  reserve_checksums(fits);
  const std::size_t count =
      static_cast<std::size_t>(axes[0]) * static_cast<std::size_t>(axes[1]) * FRAME_BANDS;
  std::vector<std::uint8_t> valid;
  const std::uint8_t* flags = quality != nullptr ? quality->data() : nullptr;
  if (flags == nullptr) {
    valid.assign(count, QUALITY_VALID);
    flags = valid.data();
  }
  fits_write_img(file, TBYTE, 1, static_cast<LONGLONG>(count), const_cast<std::uint8_t*>(flags), &status);
  fits_write_chksum(file, &status);
}

// The wavelength table of the spectral axis: one row, one cell of 352
// wavelengths (a coordinate array of one axis): the label's band centres
// where it lists all 352, else the built-in table (the BANDS table keeps
// both).
void write_wavelength_table(memory_fits& fits, const cube_label& label) {
  const std::string form = std::to_string(FRAME_BANDS) + "E";
  const char* names[] = {"COORDS"};
  const char* forms[] = {form.c_str()};
  const char* units[] = {"um"};
  fits_create_tbl(fits.file(), BINARY_TBL, 1, 1, const_cast<char**>(names), const_cast<char**>(forms),
                  const_cast<char**>(units), "WCS-TAB", &fits.status());
  long dimensions[2] = {1, FRAME_BANDS};
  fits_write_tdim(fits.file(), 1, 2, dimensions, &fits.status());
  std::vector<float> wavelengths = band_centers(label);
  write_comment(fits,
                std::string("The wavelength of each band of the primary image and QUALITY, band 0 first: ") +
                    (wavelengths.empty() ? "the built-in table's." : "the label's BAND_BIN_CENTER."));
  reserve_checksums(fits);
  if (wavelengths.empty()) wavelengths.assign(band_wavelengths.begin(), band_wavelengths.end());
  fits_write_col(fits.file(), TFLOAT, 1, 1, 1, FRAME_BANDS, wavelengths.data(), &fits.status());
  fits_write_chksum(fits.file(), &fits.status());
}

void write_bands_table(memory_fits& fits, const cube_label& label, const fits_cube_facts& facts) {
  std::vector<std::string> file_names;
  std::size_t longest = 1;
  for (const std::string& name : facts.band_files) {
    file_names.push_back(escaped_bytes(name));
    longest = std::max(longest, file_names.back().size());
  }
  file_names.resize(FRAME_BANDS);
  const std::string file_form = std::to_string(longest) + "A";
  const char* names[] = {"BAND", "WAVELEN", "LBLWAVE", "FILE"};
  const char* forms[] = {"1J", "1E", "1E", file_form.c_str()};
  const char* units[] = {"", "um", "um", ""};
  fits_create_tbl(fits.file(), BINARY_TBL, FRAME_BANDS, 4, const_cast<char**>(names),
                  const_cast<char**>(forms), const_cast<char**>(units), "BANDS", &fits.status());
  reserve_checksums(fits);
  std::vector<int> bands(FRAME_BANDS);
  std::vector<float> table(FRAME_BANDS);
  std::vector<float> from_label(FRAME_BANDS, std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> centers = band_centers(label);
  std::vector<char*> files(FRAME_BANDS);
  for (int b = 0; b < FRAME_BANDS; ++b) {
    const auto i = static_cast<std::size_t>(b);
    bands[i] = b;
    table[i] = band_wavelengths[i];
    if (!centers.empty()) from_label[i] = centers[i];
    files[i] = const_cast<char*>(file_names[i].c_str());
  }
  fits_write_col(fits.file(), TINT, 1, 1, 1, FRAME_BANDS, bands.data(), &fits.status());
  fits_write_col(fits.file(), TFLOAT, 2, 1, 1, FRAME_BANDS, table.data(), &fits.status());
  fits_write_col(fits.file(), TFLOAT, 3, 1, 1, FRAME_BANDS, from_label.data(), &fits.status());
  fits_write_col(fits.file(), TSTRING, 4, 1, 1, FRAME_BANDS, files.data(), &fits.status());
  fits_write_chksum(fits.file(), &fits.status());
}

}  // namespace

encoded_fits encode_fits_cube(const spectral_frame& frame, const cube_label& label,
                              const fits_cube_facts& facts, fits_bytes earlier) {
  if (!window_fits(label.x_offset, label.swath_width, FRAME_SAMPLES) ||
      !window_fits(label.z_offset, label.swath_height, FRAME_LINES)) {
    return {{}, "the swath lies outside the frame"};
  }
  const auto swath_values = static_cast<std::size_t>(label.swath_width) *
                            static_cast<std::size_t>(label.swath_height) * FRAME_BANDS;
  const swath_quality* quality = facts.quality;
  if (quality != nullptr && (quality->width() != label.swath_width ||
                             quality->height() != label.swath_height || quality->size() != swath_values)) {
    return {{}, "the quality flags do not cover the swath"};
  }
  // The image's and the flags' 2880-byte records, and room for the headers
  // and the tables.
  const std::size_t data_bytes = swath_values * (sizeof(float) + 1);
  memory_fits fits((data_bytes / 2880 + 2) * 2880 + 128 * 1024, std::move(earlier));
  long axes[3] = {label.swath_width, label.swath_height, FRAME_BANDS};
  fits_create_img(fits.file(), FLOAT_IMG, 3, axes, &fits.status());
  // CFITSIO's own LONGSTRN card fills its line to the last column.
  write_text(fits, "LONGSTRN", "OGIP 1.0", "long texts continue on CONTINUE cards");
  write_header(fits, label, facts);
  band_tiles planes(frame, label, quality);
  write_image(fits, planes, label);
  write_quality(fits, label, quality);
  write_wavelength_table(fits, label);
  write_bands_table(fits, label, facts);
  encoded_fits encoded{fits.close(), {}};
  if (encoded.bytes.empty()) encoded.error = fits.error();
  return encoded;
}

}  // namespace lamina
