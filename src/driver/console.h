// The run's console lines. lamina writes them straight to standard output;
// a caller that converts several cubes at once collects each cube's lines
// and prints them together.
#pragma once

#include <cstdio>
#include <string>

namespace lamina {

class console {
 public:
  // Lines go straight to `stream`.
  explicit console(std::FILE* stream) : stream_(stream) {}
  // Lines are collected in text().
  console() = default;

  // printf-style; the text carries its own line feeds.
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void
  print(const char* format, ...);

  const std::string& text() const { return text_; }

 private:
  std::FILE* stream_ = nullptr;
  std::string text_;
};

}  // namespace lamina
