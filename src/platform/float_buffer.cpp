/*
 * Allocates and frees the blocks behind float_buffer. Every constructor path goes through
 * allocate_large, and release gives the block back with free, so whatever allocate_large returns
 * must stay freeable that way.
 */
#include "platform/float_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace lamina {
namespace {

float* allocate(std::size_t count) { return static_cast<float*>(allocate_large(count * sizeof(float))); }

}  // namespace

#ifdef __linux__
void* allocate_large(std::size_t bytes) {
  // Whole large pages, aligned to them, offered to the kernel for
  // transparent huge pages.
  constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
  // The minimum of 1 byte matters for an empty buffer: malloc(0) may return null, which the
  // constructor would take for a lack of memory.
  if (bytes < LARGE_PAGE) return std::malloc(std::max<std::size_t>(bytes, 1));
  // Rounded up to a multiple of the alignment, as aligned_alloc expects: 5 MiB becomes 6 MiB,
  // three pages.
  const std::size_t rounded = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
  void* block = std::aligned_alloc(LARGE_PAGE, rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);  // a hint: no page is the worse without it
  return block;
}
#else
void* allocate_large(std::size_t bytes) { return std::malloc(std::max<std::size_t>(bytes, 1)); }
#endif

void float_buffer::release::operator()(float* values) const { std::free(values); }

float_buffer::float_buffer(std::size_t count) : values_(allocate(count)), count_(count) {
  if (!values_) throw std::bad_alloc();
}

float_buffer float_buffer::zeros(std::size_t count) {
  float_buffer buffer(count);
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  return buffer;
}

float_buffer::float_buffer(const float_buffer& other) : float_buffer(other.count_) {
  std::copy(other.begin(), other.end(), begin());
}

float_buffer& float_buffer::operator=(const float_buffer& other) {
  // The copy is complete before it is moved in, so a bad_alloc leaves this buffer as it was.
  if (this != &other) *this = float_buffer(other);
  return *this;
}

}  // namespace lamina
