// lamina <filename.qub> [scale] [outdir]: converts one cube into its 352
// calibrated band images.
#include <cstdio>
#include <new>

#include "driver/lamina_run.h"

int main(int argc, char** argv) {
  try {
    return lamina::run_lamina(argc, argv, stdout);
  } catch (const std::bad_alloc&) {
    return -1;  // heap exhausted
  }
}
