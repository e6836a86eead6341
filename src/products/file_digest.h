// Sizes and SHA-256 digests of files, for the per-cube records.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace lamina {

struct file_digest {
  bool read = false;  // false when the file could not be read whole
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

// Reads a regular file whole; anything else (a pipe, a device, a folder)
// gives no digest.
file_digest digest_file(const std::string& path);

// Digests of the calibration files, each file read and hashed once per
// process, from any thread.
class digest_cache {
 public:
  file_digest of(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, file_digest> digests_;
};

}  // namespace lamina
