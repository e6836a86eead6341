#include "batch/file_digest.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace lamina {

file_digest digest_file(const std::string& path) {
  file_digest digest;
  // Only a regular file: opening a pipe or a device to read it whole could
  // wait for ever.
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) return digest;
  const file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) return digest;
  sha256_ctx context;
  sha256_init(&context);
  // A block on the stack: a fresh heap block per file would cost its pages'
  // first faults each time.
  unsigned char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    sha256_update(&context, got, buffer);
    digest.size += got;
  }
  if (std::ferror(file.get()) != 0) return {};
  unsigned char bytes[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof bytes, bytes);
  static const char hex[] = "0123456789abcdef";
  for (const unsigned char byte : bytes) {
    digest.sha256 += hex[byte >> 4];
    digest.sha256 += hex[byte & 0xF];
  }
  digest.read = true;
  return digest;
}

file_digest digest_cache::of(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = digests_.find(path);
  if (found != digests_.end()) return found->second;
  return digests_[path] = digest_file(path);
}

}  // namespace lamina
