// Sizes and SHA-256 digests of files, for the per-cube records and the
// checks of --skip-existing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lamina {

struct file_digest {
  bool read = false;  // false when the file could not be read whole
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

// The digest of bytes in memory.
file_digest digest_bytes(const void* data, std::size_t size);

// Reads a regular file whole; anything else (a pipe, a device, a folder)
// gives no digest. A raised `stop` ends the reading early, with no digest.
file_digest digest_file(const std::string& path, const std::atomic<bool>* stop = nullptr);

// Digests of the calibration files, each file read and hashed once per
// process, from any thread: a thread that wants a file being hashed waits
// for that file alone.
class digest_cache {
 public:
  file_digest of(const std::string& path);

 private:
  struct entry {
    std::mutex mutex;
    bool done = false;
    file_digest digest;
  };
  std::mutex mutex_;  // guards the map, never held while a file is read
  std::map<std::string, std::shared_ptr<entry>> entries_;
};

}  // namespace lamina
