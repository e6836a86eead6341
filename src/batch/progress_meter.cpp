/*
 * Redraws one terminal line in place by a carriage return and an erase-to-end escape, with the
 * rate averaged since the meter was constructed.
 */
#include "batch/progress_meter.h"

#include <cstdio>
#include <ostream>

namespace lamina {

void progress_meter::clear() const {
  if (stream_ != nullptr) *stream_ << "\r\033[K";
}

void progress_meter::draw(std::size_t done) const {
  if (stream_ == nullptr) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
  char line[160];
  std::snprintf(line, sizeof line, "\r\033[K%zu/%zu cubes  %.1f cubes/s", done, total_, rate);
  *stream_ << line;
  if (rate > 0.0 && done < total_) {
    // Rounded to whole seconds: 88 cubes left at 3.4 per second give 25.9 + 0.5, cut to 26.
    const auto left = static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5);
    std::snprintf(line, sizeof line, "  %ld:%02ld left", left / 60, left % 60);
    *stream_ << line;
  }
  stream_->flush();
}

}  // namespace lamina
