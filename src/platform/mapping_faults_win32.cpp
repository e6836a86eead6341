// Windows raises no SIGBUS for a mapped file: the work simply runs.
#include "platform/mapping_faults.h"

namespace lamina {

bool survive_mapping_faults(const std::function<void()>& work) {
  work();
  return true;
}

}  // namespace lamina
