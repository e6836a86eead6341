// lamina <filename.qub> [scale] [outdir]: converts one cube into its 352
// calibrated band images.
#include <cstdio>
#include <new>

#include "driver/convert.h"

int main(int argc, char** argv) {
  lamina::console out(stdout);
  try {
    return lamina::run_lamina(argc, argv, out);
  } catch (const std::bad_alloc&) {
    return -1;  // heap exhausted
  }
}
