#include "platform/vector_state.h"

namespace lamina {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Built for AVX alone: the rest of the program runs on processors without
// it, where the instruction does not exist.
__attribute__((target("avx"))) void zero_upper() { __builtin_ia32_vzeroupper(); }

}  // namespace

void clear_upper_vector_state() {
  if (__builtin_cpu_supports("avx")) zero_upper();
}
#else
void clear_upper_vector_state() {}
#endif

}  // namespace lamina
