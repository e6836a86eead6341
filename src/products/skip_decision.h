// Whether --skip-existing may skip a cube, in two parts: observe_for_skip()
// looks at what stands on disk now, and decide_skip() compares that with the
// cube's earlier record, touching no file, so that the rule is one function
// of values.
//
// A cube is skipped only when its record is usable and says it was
// converted without problems by this version with the same settings, from
// this very cube (its size and SHA-256), by the full chain of stages, each
// from a calibration file of the same size and SHA-256 as the file of the
// same name in today's calibration folder; and when every product the
// settings ask for is there, each of its files of the size and SHA-256 the
// record gives. A file that still bears the stamp the record took holds the
// bytes it held then (any write moves its change time) and is not read
// again; any other is read and hashed.
//
// A record of an earlier version of this layout is judged by what it says,
// so that a product or an option added later does not make every earlier
// record "convert again": a product the record has no key for was not made
// (which matters only when the run asks for it), and the settings are
// compared key by key over those this version writes, an option the record
// has no key for counting as not given, and keys this version does not
// write being ignored.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "products/cube_products.h"
#include "products/cube_record.h"
#include "products/file_digest.h"
#include "products/product_table.h"

namespace lamina {

struct skip_verdict {
  bool skip = false;
  std::string reason;  // why not ("Converting again: ..."), when there was a record to go by
};

// What stands on disk now, as far as the decision needs it.
struct skip_observation {
  file_digest cube;  // the cube (observe_cube)
  // Today's calibration files of the names the record's stages give, by
  // name.
  std::map<std::string, file_digest> calibration;
  // The product files the record lists, by path (joined to the record's
  // folder): each with its stamp now, and its size and digest where it was
  // read (not for a file that bears the record's stamp, nor for one of
  // another size).
  std::map<std::string, file_digest> products;
};

// The cube's size and digest: as its earlier record gives them where the
// cube still bears the stamp the record took (the very file, unwritten
// since), else read and hashed, its bytes kept in `keep` (digest_file); a
// raised `stop` ends the reading early, with no digest.
file_digest observe_cube(const record_reading& earlier, const std::string& cube_path,
                         const std::atomic<bool>* stop, kept_bytes* keep = nullptr);

// Looks at what decide_skip() needs and no more: no calibration file once
// the record or the cube alone says "convert again", no product file while
// a calibration file differs, and no product file that bears the stamp the
// record gives.
skip_observation observe_for_skip(const record_reading& earlier, const cube_job& job,
                                  const product_settings& settings, const file_digest& cube,
                                  const std::string& calib_dir, digest_cache& digests);

// Whether the cube may be skipped, and when not, why, in a short line for a
// cube that had a record: no reason where it had none.
skip_verdict decide_skip(const record_reading& earlier, const skip_observation& observed, const cube_job& job,
                         const product_settings& settings);

}  // namespace lamina
