/*
 * Stores a conversion's outcome as JSON and reads it back as yes or no, the two sides sharing the
 * "outcome" key and the text "converted". The temporary file is made in the record's own folder,
 * then takes its place once complete.
 */
#include "batch/cube_record.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "conversion/version.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace lamina {

std::string write_cube_record(const std::string& path, const cube_record& record) {
  const nlohmann::json json = {
      {"program", "lamina-batch"}, {"version", VERSION},          {"cube", record.cube_path},
      {"outcome", record.outcome}, {"messages", record.messages},
  };
  const std::string text = json.dump(2) + "\n";
  std::string temporary;
  errno = 0;
  std::FILE* file = create_temporary_file(path_folder(path), temporary);
  if (file == nullptr) return std::generic_category().message(errno);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int write_error = errno;
  // fclose runs first, so the file is closed even after a short write, and buffered bytes that
  // fail only now are noticed.
  if (std::fclose(file) == 0 && written && replace_file(temporary, path)) return {};
  const int error = write_error != 0 ? write_error : errno;
  std::remove(temporary.c_str());
  return error != 0 ? std::generic_category().message(error) : "cannot be written";
}

bool record_says_converted(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  // With exceptions off, broken JSON parses to a discarded value, which is no object and so gives
  // false.
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  return json.is_object() && json.value("outcome", "") == "converted";
}

}  // namespace lamina
