#include "cube/cube_reader.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "platform/files.h"

namespace lamina {

namespace {

// Reads label lines through `next` (the next byte, or EOF at the end or
// after a read error) up to and including the END line or to the end;
// `failed` tells a read error from the end.
template <typename NextByte, typename Failed>
void read_label_through(cube_label& label, NextByte next, Failed failed) {
  label_line_reader lines(label);
  std::string piece;
  for (;;) {
    // A piece as fgets with a 256-byte buffer reads it, but with its length
    // known: up to LABEL_PIECE_BYTES bytes, or to its LF; none after a read
    // error, as fgets gives none.
    piece.clear();
    int c = 0;
    while (piece.size() < LABEL_PIECE_BYTES && (c = next()) != EOF) {
      piece += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (piece.empty() || failed()) break;
    if (lines.take(piece)) return;
  }
  lines.finish();
}

}  // namespace

void read_label(std::FILE* file, cube_label& label) {
  read_label_through(
      label, [file] { return std::getc(file); }, [file] { return std::ferror(file) != 0; });
}

namespace {

constexpr std::int64_t POSITION_MAX = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return b > POSITION_MAX - a ? POSITION_MAX : a + b;
}

std::int64_t saturating_multiply(std::int64_t a, std::int64_t b) {
  return (a != 0 && b > POSITION_MAX / a) ? POSITION_MAX : a * b;
}

// The bytes of a cube at a position, as many as are at hand there.
struct byte_view {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// A file read at 64-bit positions through a buffer of its own: a cube's
// core is read in pieces of a band row, and a call into the C library for
// each cost more than the conversion. A read that comes up short moves the
// end to where the bytes stopped.
class file_bytes {
 public:
  explicit file_bytes(std::FILE* file) : file_(file), buffer_(1 << 16) {
    end_ = file_length(file);
    if (end_ < 0) end_ = POSITION_MAX;  // not a regular file: found by reading
  }

  std::int64_t end() const { return end_; }

  // The bytes from `position` (before the end) on that the buffer holds,
  // filling it there first when needed; none when nothing more is there.
  byte_view at(std::int64_t position) {
    if (position < buffer_start_ || position >= buffer_start_ + buffered_) fill(position);
    if (position < buffer_start_ || position >= buffer_start_ + buffered_) return {};
    const auto offset = static_cast<std::size_t>(position - buffer_start_);
    return {buffer_.data() + offset, static_cast<std::size_t>(buffered_) - offset};
  }

 private:
  void fill(std::int64_t position) {
    if (file_position_ != position) file_position_ = seek_to(file_, position) ? position : -1;
    if (file_position_ != position) return;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), end_ - position));
    const std::size_t got = std::fread(buffer_.data(), 1, wanted, file_);
    file_position_ += static_cast<std::int64_t>(got);
    buffer_start_ = position;
    buffered_ = static_cast<std::int64_t>(got);
    if (got < wanted) end_ = file_position_;
  }

  std::FILE* file_;
  std::int64_t file_position_ = -1;
  std::int64_t end_;
  std::vector<unsigned char> buffer_;
  std::int64_t buffer_start_ = 0;  // the file position of the buffer's first byte
  std::int64_t buffered_ = 0;      // the bytes in it
};

// A cube file's bytes already in memory.
class memory_bytes {
 public:
  memory_bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  std::int64_t end() const { return static_cast<std::int64_t>(size_); }

  byte_view at(std::int64_t position) const {
    if (position < 0 || position >= end()) return {};
    const auto offset = static_cast<std::size_t>(position);
    return {data_ + offset, size_ - offset};
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

// Forward reads and skips through the core at 64-bit positions of `Bytes`
// (file_bytes or memory_bytes). Bytes past the end are not delivered and
// mark the core as incomplete; a skip costs nothing until the next read.
template <typename Bytes>
class core_stream {
 public:
  core_stream(Bytes& bytes, std::int64_t start) : bytes_(bytes), position_(start) {}

  // Reads `count` bytes at the position into `out`; returns how many there were.
  std::size_t read(unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count && position_ < bytes_.end()) {
      const byte_view there = bytes_.at(position_);
      if (there.size == 0) break;
      const std::size_t piece = std::min(count - got, there.size);
      std::copy_n(there.data, piece, out + got);
      got += piece;
      position_ += static_cast<std::int64_t>(piece);
    }
    if (got < count) complete_ = false;
    position_ = saturating_add(position_, static_cast<std::int64_t>(count - got));
    return got;
  }

  // Moves past `count` bytes without reading them.
  void skip(std::int64_t count) { position_ = saturating_add(position_, count); }

  // Moves past `count` bytes that belong to what is read, though unused:
  // missing ones mark the core as incomplete.
  void pass(std::int64_t count) {
    if (count > bytes_.end() - position_) complete_ = false;
    skip(count);
  }

  bool complete() const { return complete_; }

 private:
  Bytes& bytes_;
  std::int64_t position_;
  bool complete_ = true;
};

// The signed value of the big-endian sample at `bytes`.
std::int32_t sample_value(const unsigned char* bytes) {
  const std::int32_t bits = bytes[0] << 8 | bytes[1];
  return bits - ((bits & 0x8000) << 1);  // two's complement
}

// The quality flag of a sample by its signed value: the label's special
// values first, null before low before high saturation, then negative
// counts. Written as selections without branches, so that the loop over a
// band row runs on vectors.
class sample_classifier {
 public:
  explicit sample_classifier(const cube_label& label)
      : null_(label.core_null),
        low_repr_(label.core_low_repr_saturation),
        low_instr_(label.core_low_instr_saturation),
        high_repr_(label.core_high_repr_saturation),
        high_instr_(label.core_high_instr_saturation) {}

  // Whether every special value is negative: then a row without a negative
  // count holds only valid ones.
  bool specials_negative() const {
    return null_ < 0 && low_repr_ < 0 && low_instr_ < 0 && high_repr_ < 0 && high_instr_ < 0;
  }

  std::uint8_t flag(std::int32_t value) const {
    std::uint8_t result = value < 0 ? QUALITY_CLIPPED : QUALITY_VALID;
    result = (value == high_repr_) | (value == high_instr_) ? QUALITY_HIGH_SATURATION : result;
    result = (value == low_repr_) | (value == low_instr_) ? QUALITY_LOW_SATURATION : result;
    return value == null_ ? QUALITY_NULL : result;
  }

 private:
  std::int32_t null_, low_repr_, low_instr_, high_repr_, high_instr_;
};

template <typename Bytes>
cube_core read_core_of(Bytes& bytes, const cube_label& label, std::vector<std::int16_t>* counts) {
  cube_core result;
  const int width = label.swath_width;
  result.quality = swath_quality(width, label.swath_height);
  if (counts != nullptr) counts->assign(result.quality.size(), 0);
  const sample_classifier classifier(label);
  const bool valid_unless_negative = classifier.specials_negative();
  const std::int64_t suffix_bytes = std::int64_t{label.suffix_samples} * 4;
  const std::int64_t band_suffix_bytes = saturating_multiply(suffix_bytes * (width + 1), label.suffix_bands);
  const bool add_background = label.background_mode_ir != ZERO_SUB;
  const std::size_t kept_suffix_bytes = static_cast<std::size_t>(std::min<std::int64_t>(suffix_bytes, 4));

  core_stream<Bytes> core(bytes, std::int64_t{label.qube_record - 1} * LABEL_RECORD_BYTES);
  std::vector<unsigned char> samples(static_cast<std::size_t>(width) * 2);
  // One line of the core, band by band: value of band b, sample s at
  // b x width + s. It goes into the frame once the line is complete.
  std::vector<float> core_line(static_cast<std::size_t>(FRAME_BANDS) * static_cast<std::size_t>(width));
  // The first suffix item of the last band row read; bytes 3 and 4 hold the
  // background value.
  unsigned char suffix[4] = {0, 0, 0, 0};

  for (int line = 0; line < label.swath_height; ++line) {
    for (int band = 0; band < FRAME_BANDS; ++band) {
      float* row = core_line.data() + static_cast<std::size_t>(band) * static_cast<std::size_t>(width);
      // Samples with both bytes there; the rest of the row is missing.
      const int present = static_cast<int>(core.read(samples.data(), samples.size()) / 2);
      unsigned high_bytes = 0;  // their high bytes ORed: bit 7 tells of a negative count
      for (int s = 0; s < present; ++s) {
        const std::size_t at = static_cast<std::size_t>(s) * 2;
        const std::int32_t value = sample_value(&samples[at]);
        row[s] = static_cast<float>(value < 0 ? 0 : value);
        high_bytes |= samples[at];
      }
      for (int s = present; s < width; ++s) row[s] = 0.0f;

      // Flags start valid: a row of counts from 0 up needs no look at them,
      // unless a special value is positive.
      std::uint8_t* flags = result.quality.row(line, band);
      if ((high_bytes & 0x80) != 0 || !valid_unless_negative) {
        for (int s = 0; s < present; ++s) {
          flags[s] = classifier.flag(sample_value(&samples[static_cast<std::size_t>(s) * 2]));
        }
      }
      for (int s = present; s < width; ++s) flags[s] = QUALITY_MISSING;
      if (counts != nullptr) {
        std::int16_t* stored = counts->data() + result.quality.index(0, line, band);
        for (int s = 0; s < present; ++s) {
          stored[s] = static_cast<std::int16_t>(sample_value(&samples[static_cast<std::size_t>(s) * 2]));
        }
      }

      unsigned char fresh[4];
      const std::size_t fresh_count = core.read(fresh, kept_suffix_bytes);
      std::copy(fresh, fresh + fresh_count, suffix);
      core.pass(suffix_bytes - static_cast<std::int64_t>(kept_suffix_bytes));

      if (band >= VIS_BANDS && add_background) {
        const std::uint16_t value = static_cast<std::uint16_t>(suffix[2] << 8 | suffix[3]);
        result.background.at(line, band) = value;
        for (int s = 0; s < width; ++s) row[s] = static_cast<float>(static_cast<double>(row[s]) + value);
      }
    }
    core.skip(band_suffix_bytes);

    // A few samples at a time, band by band: the line's values are read
    // a run of samples at a time rather than one value a band row apart,
    // and each sample's bands are written in order. Few enough that the
    // samples' positions (a whole sample of the frame apart, so in the same
    // sets of the cache) all stay in it.
    constexpr int RUN = 4;
    for (int first = 0; first < width; first += RUN) {
      const int run = std::min(RUN, width - first);
      float* bands[RUN];
      for (int k = 0; k < run; ++k)
        bands[k] = result.frame.bands_at(label.x_offset + first + k, label.z_offset + line);
      for (int band = 0; band < FRAME_BANDS; ++band) {
        const float* values = core_line.data() +
                              static_cast<std::size_t>(band) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(first);
        for (int k = 0; k < run; ++k) bands[k][band] = values[k];
      }
    }
  }
  result.complete = core.complete();
  return result;
}

}  // namespace

cube_core read_core(std::FILE* file, const cube_label& label, std::vector<std::int16_t>* counts) {
  file_bytes bytes(file);
  return read_core_of(bytes, label, counts);
}

cube_file read_cube_file(const std::string& path, std::vector<std::int16_t>* counts) {
  cube_file read;
  opened_file cube = open_regular_file(path);
  if (!cube.file) {
    read.failure = std::move(cube.failure);
    return read;
  }
  errno = 0;
  read_label(cube.file.get(), read.label);
  if (!read.label.end_found && std::ferror(cube.file.get())) {
    read.failure = file_failure{file_step::reading, path, errno, {}};
  } else if (std::optional<std::string> refusal = label_problem(read.label)) {
    read.refusal = std::move(*refusal);
  } else {
    read.core = read_core(cube.file.get(), read.label, counts);
  }
  return read;
}

cube_file read_cube_bytes(const unsigned char* data, std::size_t size, std::vector<std::int16_t>* counts) {
  cube_file read;
  std::size_t next = 0;
  read_label_through(
      read.label, [&] { return next < size ? int{data[next++]} : EOF; }, [] { return false; });
  if (std::optional<std::string> refusal = label_problem(read.label)) {
    read.refusal = std::move(*refusal);
  } else {
    memory_bytes bytes(data, size);
    read.core = read_core_of(bytes, read.label, counts);
  }
  return read;
}

std::string cut_short_warning(const std::string& path) {
  return path + " ends inside its core; the missing samples read as 0";
}

}  // namespace lamina
