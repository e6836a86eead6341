// The outcome of a step whose failure is not a file's: a database statement,
// a text to parse, an option. Either ok, or the words that say what is wrong,
// made where the failure is known and passed up unchanged; the program at the
// top puts them into a line. A file's failure is a file_failure, which names
// the file, the step and the system's reason.
#pragma once

#include <string>
#include <utility>

namespace lamina {

class [[nodiscard]] status {
 public:
  status() = default;  // ok
  static status failed(std::string message) {
    status failure;
    failure.failed_ = true;
    failure.message_ = std::move(message);
    return failure;
  }
  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace lamina
