#include "output/band_writer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "output/band_wavelengths.h"
#include "platform/parallel.h"
#include "platform/paths.h"

namespace lamina {

std::uint16_t band_sample(float value) {
  double product = static_cast<double>(value) * static_cast<double>(SAMPLE_GAIN);
  if (product > static_cast<double>(SAMPLE_MAX)) product = SAMPLE_MAX;
  if (!(product > 0.0)) return 0;  // negative, zero or NaN
  return static_cast<std::uint16_t>(product);
}

band_samples band_image(const spectral_frame& frame, int band) {
  band_samples samples(static_cast<std::size_t>(FRAME_LINES) * FRAME_SAMPLES);
  for (int line = 0; line < FRAME_LINES; ++line) {
    for (int sample = 0; sample < FRAME_SAMPLES; ++sample) {
      samples[static_cast<std::size_t>(line) * FRAME_SAMPLES + static_cast<std::size_t>(sample)] =
          band_sample(frame.bands_at(sample, line)[band]);
    }
  }
  return samples;
}

std::string band_file_name(const std::string& cube_path, const std::string& output_dir, int band) {
  const std::string name = output_dir.size() >= 2 ? path_base_name(cube_path) : cube_path;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, " - [%.3d] %.5f.png", band,
                static_cast<double>(band_wavelengths[static_cast<std::size_t>(band)]));
  return output_dir + without_extension(name) + suffix;
}

band_write_result write_band_images(const spectral_frame& frame, const std::string& cube_path,
                                    const std::string& output_dir, band_sink& sink, unsigned threads) {
  // Tiles of bands go to the workers in band order; each worker converts a
  // whole tile in one pass over the frame (which keeps the bands of a
  // position together), then stores its bands in order.
  constexpr int TILES = (FRAME_BANDS + BAND_TILE - 1) / BAND_TILE;
  constexpr std::size_t IMAGE_SAMPLES = static_cast<std::size_t>(FRAME_LINES) * FRAME_SAMPLES;
  std::atomic<int> next_tile{0};
  std::atomic<int> first_failed{FRAME_BANDS};  // the lowest band that failed so far
  std::mutex failure_mutex;
  band_write_result failure;
  std::vector<char> stored(FRAME_BANDS, 0);

  const auto fail = [&](int band, file_failure why) {
    const std::lock_guard<std::mutex> lock(failure_mutex);
    if (band < first_failed.load()) {
      first_failed.store(band);
      failure = {band, std::move(why)};
    }
  };
  const auto work = [&] {
    std::vector<band_samples> images(BAND_TILE, band_samples(IMAGE_SAMPLES));
    for (int tile = next_tile.fetch_add(1); tile < TILES && tile * BAND_TILE < first_failed.load();
         tile = next_tile.fetch_add(1)) {
      const int first = tile * BAND_TILE;
      const int count = std::min(BAND_TILE, FRAME_BANDS - first);
      // Sample by sample, line by line: the frame keeps a sample's lines
      // together, so that the pass reads it in order.
      for (int sample = 0; sample < FRAME_SAMPLES; ++sample) {
        for (int line = 0; line < FRAME_LINES; ++line) {
          const float* values = frame.bands_at(sample, line) + first;
          const std::size_t at =
              static_cast<std::size_t>(line) * FRAME_SAMPLES + static_cast<std::size_t>(sample);
          for (int k = 0; k < count; ++k) images[static_cast<std::size_t>(k)][at] = band_sample(values[k]);
        }
      }
      for (int band = first; band < first + count && band < first_failed.load(); ++band) {
        const std::string path = band_file_name(cube_path, output_dir, band);
        std::optional<file_failure> failed =
            sink.store(band, path, images[static_cast<std::size_t>(band - first)]);
        if (failed) {
          fail(band, std::move(*failed));
          break;
        }
        stored[static_cast<std::size_t>(band)] = 1;
      }
    }
  };

  // Each worker takes tiles until none is left.
  const unsigned workers = std::max(threads, 1u);
  parallel_for(0, static_cast<int>(workers), workers, [&](int) { work(); });

  // Other workers may have stored bands after the first that failed: only
  // the bands before it stay.
  if (!failure.ok()) {
    for (int band = failure.failed_band + 1; band < FRAME_BANDS; ++band) {
      if (stored[static_cast<std::size_t>(band)] != 0)
        sink.discard(band_file_name(cube_path, output_dir, band));
    }
  }
  return failure;
}

}  // namespace lamina
