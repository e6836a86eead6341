#include "products/file_digest.h"

#include <nettle/sha2.h>

#include "platform/platform.h"

namespace lamina {
namespace {

std::string hexadecimal(sha256_ctx& context) {
  unsigned char bytes[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof bytes, bytes);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += hex[byte >> 4];
    text += hex[byte & 0xF];
  }
  return text;
}

}  // namespace

file_digest digest_bytes(const void* data, std::size_t size) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, size, static_cast<const std::uint8_t*>(data));
  return {true, size, hexadecimal(context)};
}

file_digest digest_file(const std::string& path, const std::atomic<bool>* stop) {
  file_digest digest;
  // Only a regular file: opening a pipe or a device to read it whole could
  // wait for ever.
  const opened_file file = open_regular_file(path);
  if (!file.file) return digest;
  sha256_ctx context;
  sha256_init(&context);
  // A block on the stack: a fresh heap block per file would cost its pages'
  // first faults each time.
  unsigned char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.file.get())) > 0) {
    if (stop != nullptr && stop->load()) return {};
    sha256_update(&context, got, buffer);
    digest.size += got;
  }
  if (std::ferror(file.file.get()) != 0) return {};
  digest.sha256 = hexadecimal(context);
  digest.read = true;
  return digest;
}

file_digest digest_cache::of(const std::string& path) {
  std::shared_ptr<entry> found;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<entry>& slot = entries_[path];
    if (!slot) slot = std::make_shared<entry>();
    found = slot;
  }
  const std::lock_guard<std::mutex> lock(found->mutex);
  if (!found->done) {
    found->digest = digest_file(path);
    found->done = true;
  }
  return found->digest;
}

}  // namespace lamina
