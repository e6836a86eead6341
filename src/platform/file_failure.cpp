/*
 * Puts a failure into words: a library's own detail comes first, otherwise errno is looked up,
 * with 0 giving the fallback text.
 */
#include "platform/file_failure.h"

#include <system_error>

namespace lamina {

std::string system_reason(int error, const char* unknown) {
  return error != 0 ? std::generic_category().message(error) : std::string(unknown);
}

std::string failure_reason(const file_failure& failure) {
  return failure.detail.empty() ? system_reason(failure.system_error) : failure.detail;
}

}  // namespace lamina
