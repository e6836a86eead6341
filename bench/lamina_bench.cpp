// The parts of one conversion of the demo cube (the sample cube that make
// demo writes, with its full calibration directory), each timed on its own:
// the whole run in process, reading the cube, reading the calibration files,
// each calibration stage (its computation, the file already in memory),
// converting the values into samples, encoding the images (libpng's
// defaults and the libdeflate encoder at each level, with the total bytes,
// on the demo cube, a noisy cube and small swaths in their frame) and
// creating the 352 files.
// bench/speed_bench.sh times the programs themselves.
//
//   build/bench/lamina-bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "calib/calib_chain.h"
#include "calib/flatfield.h"
#include "calib/ir_background.h"
#include "calib/responsivity.h"
#include "calib/solar.h"
#include "calib/vis_dark.h"
#include "conversion/convert.h"
#include "cube/cube_reader.h"
#include "output/band_encoder.h"
#include "output/band_writer.h"
#include "output/fits_cube.h"
#include "output/preview.h"
#ifdef LAMINA_BENCH_PRODUCTS
#include "products/band_statistics.h"
#include "products/file_digest.h"
#endif
#include "sample_cube.h"

namespace {

namespace fs = std::filesystem;
using namespace lamina;

// The demo cube, its calibration directory and a link to lamina beside it,
// with the cube's label and core as read; made before any timing.
struct workspace {
  fs::path dir = fs::temp_directory_path() / "lamina-bench";
  std::string cube = (dir / "sample.qub").string();
  std::string calib = (dir / "calib").string();
  cube_label label;
  cube_core core;

  workspace() {
    fs::remove_all(dir);
    fs::create_directories(dir / "calib");
    if (!write_sample_cube(cube, sample_cube_options()) || !write_sample_calib(calib)) std::abort();
    fs::create_symlink(fs::absolute(LAMINA_BIN), dir / "lamina");
    std::FILE* file = std::fopen(cube.c_str(), "rb");
    read_label(file, label);
    core = read_core(file, label);
    std::fclose(file);
  }
};

workspace& space() {
  static workspace instance;
  return instance;
}

// A fresh, empty output folder, made outside the timing.
std::string fresh_folder(benchmark::State& state) {
  state.PauseTiming();
  const fs::path folder = space().dir / "images";
  fs::remove_all(folder);
  fs::create_directories(folder);
  state.ResumeTiming();
  return folder.string() + "/";
}

// The whole conversion in process; the argument is the number of band
// workers (lamina uses one per core).
void BM_WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    const std::string images = fresh_folder(state);
    calib_source calib(space().calib);
    conversion_request request{space().cube, images, 1.0f, calib};
    request.threads = static_cast<unsigned>(state.range(0));
    if (!convert_cube(request).converted()) state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_WholeRun)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadCube(benchmark::State& state) {
  for (auto _ : state) {
    std::FILE* file = std::fopen(space().cube.c_str(), "rb");
    cube_label label;
    read_label(file, label);
    benchmark::DoNotOptimize(read_core(file, label));
    std::fclose(file);
  }
}
BENCHMARK(BM_ReadCube)->Unit(benchmark::kMillisecond);

// The five files the demo cube's stages read, each into a block of its own.
void BM_ReadCalibFiles(benchmark::State& state) {
  for (auto _ : state) {
    calib_source calib(space().calib);
    for (const calib_file file : {calib_file::vis_flatfield, calib_file::ir_flatfield, calib_file::vis_perf,
                                  calib_file::ir_perf, calib_file::solar}) {
      benchmark::DoNotOptimize(calib.load(file));
    }
  }
}
BENCHMARK(BM_ReadCalibFiles)->Unit(benchmark::kMillisecond);

// One stage's computation on a fresh copy of the core, its file already in
// memory.
void run_stage(benchmark::State& state,
               const std::function<stage_outcome(spectral_frame&, calib_source&)>& stage) {
  calib_source calib(space().calib, true);
  spectral_frame frame = space().core.frame;
  stage(frame, calib);  // loads the file once
  for (auto _ : state) {
    state.PauseTiming();
    frame = space().core.frame;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage(frame, calib));
  }
}

void BM_VisDark(benchmark::State& state) {
  cube_label label = space().label;
  label.background_mode_vis = ZERO_SUB;  // the demo cube's label needs no dark subtraction
  run_stage(state, [&label](spectral_frame& f, calib_source& c) { return subtract_vis_dark(f, label, c); });
}
void BM_IrBackground(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source&) {
    return remove_ir_background(f, space().label, space().core.background);
  });
}
void BM_VisFlatfield(benchmark::State& state) {
  run_stage(state,
            [](spectral_frame& f, calib_source& c) { return apply_vis_flatfield(f, space().label, c); });
}
void BM_IrFlatfield(benchmark::State& state) {
  run_stage(state,
            [](spectral_frame& f, calib_source& c) { return apply_ir_flatfield(f, space().label, c); });
}
void BM_VisResponsivity(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) {
    return apply_vis_responsivity(f, space().label, 1.0f, c);
  });
}
void BM_IrResponsivity(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) {
    return apply_ir_responsivity(f, space().label, 1.0f, c);
  });
}
void BM_SolarDivide(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) { return divide_solar_spectrum(f, c); });
}
BENCHMARK(BM_VisDark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisFlatfield)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrFlatfield)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisResponsivity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrResponsivity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolarDivide)->Unit(benchmark::kMillisecond);

// A sink that keeps nothing.
class null_sink final : public band_sink {
 public:
  std::optional<file_failure> store(int, const std::string&, const band_samples& samples) override {
    benchmark::DoNotOptimize(samples.data());
    return std::nullopt;
  }
  void discard(const std::string&) override {}
};

// Converting the 352 bands' values into samples (names included), nothing
// encoded or written.
void BM_PixelConversion(benchmark::State& state) {
  null_sink nothing;
  for (auto _ : state)
    benchmark::DoNotOptimize(write_band_images(space().core.frame, space().cube, "", nothing));
}
BENCHMARK(BM_PixelConversion)->Unit(benchmark::kMillisecond);

// The cubes whose band images the encoders are timed on.
enum cube_kind : int {
  DEMO_CUBE,   // the demo cube: the whole frame
  NOISY_CUBE,  // the demo scene with 10% of noise on every count
  SWATH_16X4,  // a 16 x 4 swath at sample 25, line 30: most rows zero
  SWATH_13X7,  // a 13 x 7 swath at sample 40, line 12
  // A cube as an archive holds it: the 16 x 4 swath, the VIS channel off
  // (every VIS band image zero), the IR counts a thousandth of the scene's
  // (a few dozen stored samples at most) and a fifth of them negative.
  ARCHIVE_LIKE,
  CUBE_KINDS
};
const char* const CUBE_KIND_NAMES[CUBE_KINDS] = {"demo", "noisy", "swath 16x4", "swath 13x7", "archive-like"};

sample_cube_options options_of(cube_kind kind) {
  sample_cube_options options;
  if (kind == ARCHIVE_LIKE) return archive_like_cube();
  if (kind == SWATH_16X4) {
    options.swath_width = 16;
    options.swath_height = 4;
    options.x_offset = 25;
    options.z_offset = 30;
  }
  if (kind == SWATH_13X7) {
    options.swath_width = 13;
    options.swath_height = 7;
    options.x_offset = 40;
    options.z_offset = 12;
  }
  if (kind == NOISY_CUBE) {
    options.counts = [options](int s, int l, int b) {
      std::uint32_t h = static_cast<std::uint32_t>(s * 73856093 ^ l * 19349663 ^ b * 83492791);
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      const double noise = static_cast<double>((h ^ h >> 15) % 20001u) / 10000.0 - 1.0;
      const int counts = sample_counts(options, s, l, b);
      return counts < 0 ? counts : static_cast<int>(counts * (1.0 + 0.1 * noise));
    };
  }
  return options;
}

// The 352 band images of a cube of that kind converted into memory.
std::vector<band_samples> converted_images(cube_kind kind) {
  const std::string cube =
      kind == DEMO_CUBE ? space().cube : (space().dir / ("kind" + std::to_string(kind) + ".qub")).string();
  if (kind != DEMO_CUBE && !write_sample_cube(cube, options_of(kind))) std::abort();
  calib_source calib(space().calib);
  memory_sink images;
  conversion_request request{cube, "", 1.0f, calib};
  request.sink = &images;
  if (!convert_cube(request).converted()) std::abort();
  std::vector<band_samples> samples;
  for (const auto& entry : images.images()) samples.push_back(entry.second);
  return samples;
}

const std::vector<band_samples>& images_of(int kind) {
  static const std::vector<std::vector<band_samples>> images = [] {
    std::vector<std::vector<band_samples>> all;
    for (int k = 0; k < CUBE_KINDS; ++k) all.push_back(converted_images(static_cast<cube_kind>(k)));
    return all;
  }();
  return images.at(static_cast<std::size_t>(kind));
}

std::size_t encoded_bytes(const std::vector<band_samples>& images, const band_encoder& encoder) {
  std::size_t bytes = 0;
  for (const band_samples& image : images) bytes += encoder.encode(image).size();
  return bytes;
}

// The total bytes of libpng's defaults on a cube of that kind.
std::size_t libpng_bytes(int kind) {
  static const std::vector<std::size_t> bytes = [] {
    std::vector<std::size_t> all;
    for (int k = 0; k < CUBE_KINDS; ++k) all.push_back(encoded_bytes(images_of(k), libpng_encoder()));
    return all;
  }();
  return bytes.at(static_cast<std::size_t>(kind));
}

// Encoding the 352 images in memory, one thread: bytes_total is the sum of
// the files' sizes, vs_libpng_pct how much more (or, below 0, fewer) that is
// than libpng's defaults give. Argument 0: the cube kind; for the libdeflate
// encoder, argument 1 is its level.
void encode_all(benchmark::State& state, const band_encoder& encoder) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<band_samples>& images = images_of(kind);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Fitted to the cube, where the encoder fits itself, as the images writer does.
    const std::unique_ptr<band_encoder> fitted =
        encoder.for_cube([&images](int band) { return images[static_cast<std::size_t>(band)]; });
    bytes = encoded_bytes(images, fitted ? *fitted : encoder);
  }
  state.SetLabel(CUBE_KIND_NAMES[kind]);
  state.counters["bytes_total"] = static_cast<double>(bytes);
  state.counters["vs_libpng_pct"] =
      100.0 * (static_cast<double>(bytes) / static_cast<double>(libpng_bytes(kind)) - 1.0);
}
void BM_EncodeLibpng(benchmark::State& state) { encode_all(state, libpng_encoder()); }
void BM_EncodeDeflate(benchmark::State& state) {
  encode_all(state, deflate_encoder(static_cast<int>(state.range(1))));
}
BENCHMARK(BM_EncodeLibpng)->DenseRange(0, CUBE_KINDS - 1)->Unit(benchmark::kMillisecond);
// ISA-L's igzip (--compression fastest), where the build has it.
void BM_EncodeIsal(benchmark::State& state) {
  if (!isal_available()) {
    state.SkipWithError("built without ISA-L");
    return;
  }
  encode_all(state, isal_encoder());
}
BENCHMARK(BM_EncodeIsal)->DenseRange(0, CUBE_KINDS - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDeflate)
    ->ArgsProduct({benchmark::CreateDenseRange(0, CUBE_KINDS - 1, 1), benchmark::CreateDenseRange(1, 12, 1)})
    ->Unit(benchmark::kMillisecond);

// The demo cube's frame after the calibration chain, made once: what the
// FITS file and the pictures are made from.
const spectral_frame& calibrated_frame() {
  static const spectral_frame frame = [] {
    calib_source calib(space().calib, true);
    spectral_frame calibrated = space().core.frame;
    run_calib_chain(calibrated, space().label, space().core.background, 1.0f, calib);
    return calibrated;
  }();
  return frame;
}

// The FITS file of the calibrated demo cube with the reader's quality
// flags, encoded in memory from the frame (its band planes made a tile at a
// time as they are written), each file in the block of the one before, as
// a worker of lamina-batch writes them.
void BM_FitsCube(benchmark::State& state) {
  fits_cube_facts facts;
  facts.quality = &space().core.quality;
  facts.cube_path = space().cube;
  facts.program = "lamina-bench";
  for (int band = 0; band < FRAME_BANDS; ++band)
    facts.band_files.push_back(band_file_name(space().cube, "", band));
  std::size_t bytes = 0;
  fits_bytes earlier;
  for (auto _ : state) {
    encoded_fits fits = encode_fits_cube(calibrated_frame(), space().label, facts, std::move(earlier));
    bytes = fits.bytes.size();
    earlier = std::move(fits.bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FitsCube)->Unit(benchmark::kMillisecond);

#ifdef LAMINA_BENCH_PRODUCTS
// The record's per-band statistics of the calibrated demo cube.
void BM_BandStatistics(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(statistics_of(calibrated_frame(), space().label, space().core.quality));
}
BENCHMARK(BM_BandStatistics)->Unit(benchmark::kMillisecond);

// The SHA-256 digest of the demo cube's file (in page cache), as the record
// and --skip-existing take it.
void BM_CubeDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(digest_file(space().cube));
}
BENCHMARK(BM_CubeDigest)->Unit(benchmark::kMillisecond);
#endif

// The pictures of the calibrated demo cube, each part on its own; argument
// 0: every band's stretch, 1: the composite, 2: the contact sheet, 3: the
// spectrum, 4: encoding the composite and the contact sheet as lamina-batch
// does (encode_picture by make_picture_encoder's encoder), 5: the same
// through the band images' way (encode_image: its choice of filter for the
// whole image, libdeflate's level 1), 6: the band planes they are made
// from, 7: encode_picture by libdeflate's level 1 (the pictures' encoder of
// builds without ISA-L); the counter is the two files' bytes.
void BM_Preview(benchmark::State& state) {
  const spectral_frame& frame = calibrated_frame();
  const cube_label& label = space().label;
  const band_planes planes(frame, label);
  const std::vector<band_stretch> stretches = stretches_of(planes, label);
  const preview_image composite = colour_composite(planes, label, VISIBLE_RGB, stretches);
  const preview_image sheet = contact_sheet(planes, label, stretches);
  const std::unique_ptr<picture_encoder> pictures = make_picture_encoder();
  const deflate_encoder fast(FAST_COMPRESSION);
  std::size_t bytes = 0;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(stretches_of(planes, label));
        break;
      case 1:
        benchmark::DoNotOptimize(colour_composite(planes, label, VISIBLE_RGB, stretches));
        break;
      case 2:
        benchmark::DoNotOptimize(contact_sheet(planes, label, stretches));
        break;
      case 3:
        benchmark::DoNotOptimize(spectrum_svg(planes, label, "demo", chain_outcomes{}));
        break;
      case 4:
        bytes = encode_picture(*pictures, composite).size() + encode_picture(*pictures, sheet).size();
        break;
      case 5:
        bytes = fast.encode_image(composite.shape, composite.pixels).size() +
                fast.encode_image(sheet.shape, sheet.pixels).size();
        break;
      case 6:
        benchmark::DoNotOptimize(band_planes(frame, label));
        break;
      default:
        bytes = encode_picture(fast, composite).size() + encode_picture(fast, sheet).size();
    }
  }
  if (bytes > 0) state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Preview)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// Creating the 352 files of one image set in a fresh folder, each put in
// place whole as every image is; the bytes are ready.
class ready_bytes final : public band_encoder {
 public:
  std::vector<unsigned char> encode(const band_samples&) const override { return bytes_; }

 private:
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(5000, 0x5A);
};

void BM_FileCreation(benchmark::State& state) {
  const ready_bytes encoder;
  file_sink files(encoder);
  for (auto _ : state) {
    const std::string images = fresh_folder(state);
    if (!write_band_images(space().core.frame, space().cube, images, files).ok())
      state.SkipWithError("failed");
  }
}
BENCHMARK(BM_FileCreation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  space();  // the workspace is made before anything is timed
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
