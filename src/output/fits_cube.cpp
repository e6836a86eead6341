#include "output/fits_cube.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <new>

#include "output/band_wavelengths.h"
#include "platform/float_buffer.h"
#include "platform/name_text.h"

namespace lamina {

namespace {

constexpr std::size_t IMAGE_VALUES = band_planes::PLANE_VALUES;

// A CFITSIO file in memory; closed, and its buffer freed, when it goes. The
// buffer starts at `expected` bytes, in large pages: fresh pages cost more
// than the writing itself, and growing by realloc would copy.
class memory_fits {
 public:
  explicit memory_fits(std::size_t expected) : buffer_(allocate_large(expected)), size_(expected) {
    if (buffer_ == nullptr) throw std::bad_alloc();
    fits_create_memfile(&file_, &buffer_, &size_, 1 << 20, std::realloc, &status_);
  }
  ~memory_fits() {
    if (file_ != nullptr) {
      int ignored = 0;
      fits_close_file(file_, &ignored);
    }
    std::free(buffer_);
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
    fits_bytes bytes(buffer_, std::min(end, size_));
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
  std::size_t size_ = 0;
  int status_ = 0;
};

// FITS text is printable ASCII: names and label texts, which are bytes, are
// written with every other byte (and '%' itself) as %XX.
void write_text(memory_fits& fits, const std::string& key, const std::string& value, const char* comment) {
  // Long texts (paths) go on CONTINUE cards.
  fits_write_key_longstr(fits.file(), key.c_str(), escaped_bytes(value).c_str(), comment, &fits.status());
}

template <typename Value>
void write_number(memory_fits& fits, const char* key, int type, Value value, const char* comment) {
  fits_write_key(fits.file(), type, key, &value, comment, &fits.status());
}

// The primary image: sample fastest, then line, then band.
void write_image(memory_fits& fits, const band_planes& planes) {
  for (int band = 0; band < FRAME_BANDS; ++band) {
    fits_write_img(fits.file(), TFLOAT, static_cast<LONGLONG>(band) * IMAGE_VALUES + 1, IMAGE_VALUES,
                   const_cast<float*>(planes.plane(band)), &fits.status());
  }
}

void write_header(memory_fits& fits, const cube_label& label, const fits_cube_facts& facts) {
  write_text(fits, "CUBE", facts.cube_path, "the cube file converted");
  write_number(fits, "SWATHW", TINT, label.swath_width, "swath width in samples (CORE_ITEMS item 1)");
  write_number(fits, "SWATHH", TINT, label.swath_height, "swath height in lines (CORE_ITEMS item 3)");
  write_number(fits, "XOFFSET", TINT, label.x_offset + 1, "first swath sample in the frame, from 1");
  write_number(fits, "ZOFFSET", TINT, label.z_offset + 1, "first swath line in the frame, from 1");
  write_text(fits, "SAMPVIS", label.sampling_mode_vis, "VIS sampling mode (SAMPLING_MODE_ID item 2)");
  write_text(fits, "SAMPIR", label.sampling_mode_ir, "IR sampling mode (SAMPLING_MODE_ID item 1)");
  write_text(fits, "BKGVIS", label.background_mode_vis, "VIS background mode (BACKGROUND_SAMPLING_MODE_ID)");
  write_text(fits, "BKGIR", label.background_mode_ir, "IR background mode (BACKGROUND_SAMPLING_MODE_ID)");
  write_number(fits, "EXPVIS", TFLOAT, label.exposure_vis, "VIS exposure (EXPOSURE_DURATION item 2)");
  write_number(fits, "EXPIR", TFLOAT, label.exposure_ir, "IR exposure (EXPOSURE_DURATION item 1)");
  write_number(fits, "SCALE", TFLOAT, facts.scale_factor, "scale factor of the responsivity correction");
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
}

void write_bands_table(memory_fits& fits, const cube_label& label, const fits_cube_facts& facts) {
  std::vector<std::string> file_names;
  std::size_t longest = 1;
  for (const std::string& name : facts.band_files) {
    file_names.push_back(escaped_bytes(name));
    longest = std::max(longest, file_names.back().size());
  }
  const std::string file_form = std::to_string(longest) + "A";
  const char* names[] = {"BAND", "WAVELEN", "LBLWAVE", "FILE"};
  const char* forms[] = {"1J", "1E", "1E", file_form.c_str()};
  const char* units[] = {"", "um", "um", ""};
  fits_create_tbl(fits.file(), BINARY_TBL, FRAME_BANDS, 4, const_cast<char**>(names),
                  const_cast<char**>(forms), const_cast<char**>(units), "BANDS", &fits.status());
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
}

}  // namespace

encoded_fits encode_fits_cube(const band_planes& planes, const cube_label& label,
                              const fits_cube_facts& facts) {
  // The image's 2880-byte records, and room for the headers and the table.
  const std::size_t image_bytes = IMAGE_VALUES * FRAME_BANDS * sizeof(float);
  memory_fits fits((image_bytes / 2880 + 1) * 2880 + 128 * 1024);
  long axes[3] = {FRAME_SAMPLES, FRAME_LINES, FRAME_BANDS};
  fits_create_img(fits.file(), FLOAT_IMG, 3, axes, &fits.status());
  fits_write_key_longwarn(fits.file(), &fits.status());
  write_header(fits, label, facts);
  write_image(fits, planes);
  write_bands_table(fits, label, facts);
  encoded_fits encoded{fits.close(), {}};
  if (encoded.bytes.empty()) encoded.error = fits.error();
  return encoded;
}

}  // namespace lamina
