// The progress line of a conversion run on a terminal:
// "12/100 cubes  3.4 cubes/s  0:26 left", redrawn in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>

namespace lamina {

class progress_meter {
 public:
  // Draws on `stream`; null: draws nothing.
  progress_meter(std::ostream* stream, std::size_t total) : stream_(stream), total_(total) {}

  // Wipes the line, for other lines to be printed in its place.
  void clear() const;
  // The line with `done` of the cubes finished.
  void draw(std::size_t done) const;

 private:
  std::ostream* stream_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace lamina
