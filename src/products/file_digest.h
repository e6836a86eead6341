// Sizes and SHA-256 digests of files, for the per-cube records and the
// checks of --skip-existing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "products/json_value.h"

namespace lamina {

struct file_digest {
  bool read = false;  // false when the file could not be read whole
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
  // The file's stamp as it was read or written, where it held still
  // meanwhile: a later look that finds the same stamp finds the same bytes,
  // since any write moves the file's change time (where files have stamps:
  // stamp_of).
  std::optional<file_stamp> stamp;
};

// A stamp as the records and the digest store keep it, and back; nothing
// for a value that is not one.
json_value stamp_json(const file_stamp& stamp);
std::optional<file_stamp> stamp_from(const json_value& value);

// The digest of bytes in memory.
file_digest digest_bytes(const void* data, std::size_t size);

// A file's bytes as digest_file read them, kept for another reader of the
// same file (a cube's conversion), when there are no more than `limit`.
struct kept_bytes {
  std::size_t limit = 0;
  bool whole = false;  // `bytes` holds the file's bytes as they were hashed
  std::vector<unsigned char> bytes;
};

// Reads a regular file whole, and stamps it; anything else (a pipe, a
// device, a folder) gives no digest. A raised `stop` ends the reading early,
// with no digest. With `keep`, the bytes read stay there, unless there are
// more than its limit (then none do).
file_digest digest_file(const std::string& path, const std::atomic<bool>* stop = nullptr,
                        kept_bytes* keep = nullptr);

// Digests of the calibration files, each file read and hashed once per
// process, from any thread: a thread that wants a file being hashed waits
// for that file alone.
//
// With a store (a small JSON file beside a run's output), digests outlive
// the process: a file whose size, times of change, inode and device are
// those stored is not read again, so that a run of a single cube does not
// hash 28 MB of calibration files each time. The store is data from
// outside: an entry that is not what this program writes is ignored.
class digest_cache {
 public:
  digest_cache() = default;
  explicit digest_cache(std::string store);

  file_digest of(const std::string& path);

  // Writes the store, when there is one and a file was hashed; quietly
  // gives up when it cannot (the digests are only not kept).
  void save();

 private:
  struct entry {
    std::mutex mutex;
    bool done = false;
    file_digest digest;  // with the file's stamp when it was hashed
  };
  std::string store_;
  std::mutex mutex_;  // guards the maps, never held while a file is read
  std::map<std::string, std::shared_ptr<entry>> entries_;
  std::map<std::string, file_digest> stored_;  // read from the store, each with its stamp
  bool hashed_ = false;
};

}  // namespace lamina
