#include "products/file_ledger.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/atomic_write.h"
#include "products/file_digest.h"

namespace lamina {

namespace fs = std::filesystem;

file_ledger::file_ledger(std::set<std::string> ours, bool overwrite)
    : ours_(std::move(ours)), overwrite_(overwrite) {}

std::optional<cube_failure> file_ledger::put(product what, const std::string& path, const void* data,
                                             std::size_t size) {
  const file_digest digest = digest_bytes(data, size);
  {
    // Known before it is in place, so that a failure after the write still
    // takes it back.
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(what)][path] = {path, size, digest.sha256, std::nullopt};
  }
  // A file of the cube's earlier record, or any with --overwrite, is
  // replaced; otherwise the rename itself refuses a taken name, so that no
  // file that appears meanwhile is replaced either.
  const bool replace = overwrite_ || ours_.count(path) != 0;
  std::optional<file_failure> failed = write_file_atomically(path, data, size, replace);
  if (!failed) {
    std::optional<file_stamp> stamp = stamp_of(path);
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(what)][path].stamp = stamp;
    return std::nullopt;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(what)].erase(path);
  }
  if (!replace && failed->step == file_step::renaming && failed->system_error == EEXIST) {
    std::error_code code;
    // A folder is never replaced: that fails with the system's reason.
    if (!fs::is_directory(fs::symlink_status(path, code))) {
      return cube_failure{failure_kind::not_ours, what, {file_step::creating, path, 0, {}}, {}};
    }
    failed->system_error = EISDIR;
  }
  return cube_failure{failure_kind::product_file, what, std::move(*failed), {}};
}

void file_ledger::take_back(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& files : written_) {
    if (files.erase(path) != 0) std::remove(path.c_str());
  }
}

void file_ledger::take_back_all() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& files : written_) {
    for (const auto& entry : files) std::remove(entry.first.c_str());
    files.clear();
  }
}

std::map<std::string, written_file> file_ledger::written(product what) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return written_[static_cast<std::size_t>(what)];
}

bool file_ledger::wrote(const std::string& path) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& files : written_) {
    if (files.count(path) != 0) return true;
  }
  return false;
}

}  // namespace lamina
