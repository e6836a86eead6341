#include "products/file_digest.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "products/json_value.h"

namespace lamina {
namespace {

// Finishes the hash and writes each byte as two digits, high half first: 0xA7 splits into 10 and 7
// and gives "a7". The 32 bytes make 64 characters, the length the store's reader asks for.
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
  return {true, size, hexadecimal(context), std::nullopt};
}

file_digest digest_file(const std::string& path, const std::atomic<bool>* stop, kept_bytes* keep) {
  file_digest digest;
  if (keep != nullptr) {
    keep->whole = false;
    keep->bytes.clear();
  }
  const std::optional<file_stamp> before = stamp_of(path);
  // Only a regular file: opening a pipe or a device to read it whole could
  // wait for ever.
  const opened_file file = open_regular_file(path);
  if (!file.file) return digest;
  sha256_ctx context;
  sha256_init(&context);
  // Kept bytes are read straight into their block, sized for the file as it
  // was stamped and one byte more, so that a file of that size takes one
  // read and the check for its end; one that grew gets a larger block, up
  // to the limit; one larger than that from the start is not kept at all.
  // Otherwise a block on the stack: a fresh heap block per
  // file would cost its pages' first faults each time.
  const std::size_t expected = before ? static_cast<std::size_t>(before->size) : 0;
  bool keeping = keep != nullptr && expected <= keep->limit;
  std::vector<unsigned char> none;
  std::vector<unsigned char>& kept = keeping ? keep->bytes : none;
  std::size_t have = 0;
  unsigned char buffer[1 << 16];
  for (;;) {
    if (keeping && have == kept.size()) {
      if (have > keep->limit) {
        keeping = false;
        std::vector<unsigned char>().swap(kept);
      } else {
        const std::size_t larger = std::max({have * 2, expected + 1, sizeof buffer});
        kept.resize(std::min(keep->limit + 1, larger));
      }
    }
    unsigned char* into = keeping ? kept.data() + have : buffer;
    const std::size_t room = keeping ? kept.size() - have : sizeof buffer;
    const std::size_t got = std::fread(into, 1, room, file.file.get());
    if (got == 0) break;
    if (stop != nullptr && stop->load()) {
      if (keep != nullptr) std::vector<unsigned char>().swap(keep->bytes);
      return {};
    }
    sha256_update(&context, got, into);
    digest.size += got;
    if (keeping) have += got;
  }
  if (std::ferror(file.file.get()) != 0) {
    if (keep != nullptr) std::vector<unsigned char>().swap(keep->bytes);
    return {};
  }
  digest.sha256 = hexadecimal(context);
  digest.read = true;
  if (before && before == stamp_of(path)) digest.stamp = before;
  if (keeping) {
    kept.resize(have);
    keep->whole = true;
  }
  return digest;
}

namespace {

constexpr std::size_t STORE_MAX_BYTES = 1 << 20;

// A file's name in the store: absolute, so that runs from other folders
// find it.
std::string store_key(const std::string& path) {
  // Works on the text of the path and does not resolve symbolic links: from /data, "out/../cal/a"
  // becomes "/data/cal/a".
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

}  // namespace

json_value stamp_json(const file_stamp& stamp) {
  return json_value::object({{"size", stamp.size},
                             {"modified_ns", stamp.modified_ns},
                             {"changed_ns", stamp.changed_ns},
                             {"inode", std::to_string(stamp.inode)},
                             {"device", std::to_string(stamp.device)}});
}

// Inode and device travel as decimal text because a json_value holds whole numbers as signed
// 64-bit: a larger one would become a double and lose digits.
std::optional<file_stamp> stamp_from(const json_value& value) {
  const auto whole = [&value](const char* key) { return value[key].is_integer(); };
  const auto number = [&value](const char* key) -> std::optional<std::uint64_t> {
    if (!value[key].is_text()) return std::nullopt;
    const std::string& text = value[key].text();
    // Twenty digits are enough for the largest 64-bit value, 18446744073709551615. Signs and
    // spaces, which strtoull would accept, are refused here.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
  };
  const std::optional<std::uint64_t> inode = number("inode"), device = number("device");
  if (!whole("size") || !whole("modified_ns") || !whole("changed_ns") || !inode || !device)
    return std::nullopt;
  return file_stamp{value["size"].integer(), value["modified_ns"].integer(), value["changed_ns"].integer(),
                    *inode, *device};
}

digest_cache::digest_cache(std::string store) : store_(std::move(store)) {
  std::ifstream in(store_, std::ios::binary);
  // One byte more than the limit, so that a store that is too large can be told from one of
  // exactly the limit. A store that cannot be opened leaves no text, which does not parse, and the
  // cache starts empty.
  std::string text(STORE_MAX_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > STORE_MAX_BYTES) return;
  // Four levels are just what save() writes: the outer object, the "files" array, an item and its
  // stamp.
  const std::optional<json_value> stored = json_value::parse(text, 4);
  if (!stored) return;
  for (const json_value& item : (*stored)["files"].items()) {
    const std::optional<file_stamp> stamp = stamp_from(item["stamp"]);
    const json_value& sha256 = item["sha256"];
    if (!item["path"].is_text() || !stamp || !sha256.is_text() || sha256.text().size() != 64) continue;
    stored_[item["path"].text()] = {true, static_cast<std::uint64_t>(stamp->size), sha256.text(), stamp};
  }
}

// The map lock is held only to find or create the entry; the entry's own lock is held through the
// reading, so a second thread asking for the same path waits there and then finds it done.
file_digest digest_cache::of(const std::string& path) {
  std::shared_ptr<entry> found;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<entry>& slot = entries_[path];
    if (!slot) slot = std::make_shared<entry>();
    found = slot;
  }
  const std::lock_guard<std::mutex> lock(found->mutex);
  if (found->done) return found->digest;
  const std::optional<file_stamp> now = stamp_of(path);
  {
    const std::lock_guard<std::mutex> lock_maps(mutex_);
    const auto stored = stored_.find(store_key(path));
    if (now && stored != stored_.end() && stored->second.stamp == now) {
      found->digest = stored->second;
      found->done = true;
      return found->digest;
    }
  }
  // Stamped as it was read: a file changed while it was read has no stamp.
  found->digest = digest_file(path);
  // Set after a failed reading too: the failure is remembered and the file is not tried again by
  // this cache.
  found->done = true;
  const std::lock_guard<std::mutex> lock_maps(mutex_);
  hashed_ = true;
  return found->digest;
}

void digest_cache::save() {
  std::map<std::string, file_digest> keep;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (store_.empty() || !hashed_) return;
    // Starts from what was loaded, so stored files that this run did not ask for stay in the
    // store; this run's stamped digests replace those of the same key.
    keep = stored_;
    for (const auto& [path, slot] : entries_) {
      const std::lock_guard<std::mutex> lock_entry(slot->mutex);
      if (slot->done && slot->digest.read && slot->digest.stamp) keep[store_key(path)] = slot->digest;
    }
  }
  json_value files = json_value::array();
  for (const auto& [path, known] : keep) {
    // The stamp can be dereferenced: both the constructor and the loop above admit only digests
    // that have one.
    files.push(
        json_value::object({{"path", path}, {"stamp", stamp_json(*known.stamp)}, {"sha256", known.sha256}}));
  }
  const std::string text = json_value::object({{"files", std::move(files)}}).dump() + "\n";
  // The constructor ignores a store beyond this size, so a larger one is not written and the
  // earlier file stays.
  if (text.size() <= STORE_MAX_BYTES) write_file_atomically(store_, text.data(), text.size());
}

}  // namespace lamina
