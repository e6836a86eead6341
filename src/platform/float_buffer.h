// Blocks of float32 values large enough (megabytes: the working frame, the
// calibration blocks) that the cost of first touching their memory matters.
// Where the system offers them, such a block lives in large pages: a fresh
// 4 KiB page costs a fault each, which on some machines outweighs the whole
// computation done on it.
#pragma once

#include <cstddef>
#include <memory>

namespace lamina {

// A block of `bytes` for the C library's allocation functions (it may be
// passed to realloc and free), in large pages where the system offers them.
// Null when there is no memory.
void* allocate_large(std::size_t bytes);

class float_buffer {
 public:
  // `count` values of undefined content.
  explicit float_buffer(std::size_t count);
  // `count` values, all 0.
  static float_buffer zeros(std::size_t count);

  float_buffer(const float_buffer& other);
  float_buffer& operator=(const float_buffer& other);
  float_buffer(float_buffer&&) noexcept = default;
  float_buffer& operator=(float_buffer&&) noexcept = default;

  float* data() { return values_.get(); }
  const float* data() const { return values_.get(); }
  std::size_t size() const { return count_; }
  float& operator[](std::size_t i) { return values_[i]; }
  float operator[](std::size_t i) const { return values_[i]; }
  float* begin() { return data(); }
  float* end() { return data() + count_; }
  const float* begin() const { return data(); }
  const float* end() const { return data() + count_; }

 private:
  struct release {
    void operator()(float* values) const;
  };
  std::unique_ptr<float[], release> values_;
  std::size_t count_;
};

}  // namespace lamina
