// The Python module lamina: the programs' chain in memory, on the same
// libraries.
//
//   lamina.read(path)                      the label, the stored counts and the quality flags
//   lamina.calibrate(path_or_cube, ...)    the calibrated values, as the FITS product holds them
//   lamina.convert(path, output_dir, ...)  what lamina-batch makes of one cube; its record
//
// Arrays are handed to numpy without a copy: each owns its C++ buffer
// through a capsule, and is read-only, as it is the cube's. The interpreter
// lock is released while a cube is read, calibrated or written, so that
// Python threads convert cubes side by side. A failed read or write raises
// OSError (FileNotFoundError, PermissionError, ...) with the errno and the
// file, a refused label LabelError (a ValueError); a problem that leaves the
// conversion going (a calibration file missing, a core cut short) is a
// warning (LaminaWarning), and the result tells which stages did not run.
// Ctrl-C ends calibrate() and convert() within a fraction of a second with
// KeyboardInterrupt, convert() taking back the files it wrote.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/convert.h"
#include "cube/cube_reader.h"
#include "cube/label_fields.h"
#include "output/band_encoder.h"
#include "output/band_planes.h"
#include "output/band_wavelengths.h"
#include "platform/atomic_write.h"
#include "platform/cpu_count.h"
#include "platform/file_failure.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "products/cube_run.h"
#include "products/file_digest.h"
#include "products/json_value.h"
#include "python/calib_place.h"

namespace py = pybind11;

namespace lamina {
namespace {

// An int or float argument as Python gives it, however large: a value
// beyond what the C++ type holds (no value) is refused by the call with the
// argument's name and the range it takes, as one beyond the call's range
// is, where a parameter of that type would fail the call with an error that
// names neither.
template <typename T>
struct python_number {
  std::optional<T> value;  // none beyond the type's range
  py::object given;        // for the message
};
using whole_argument = python_number<long long>;  // an int, or what has __index__ (numpy's)
using real_argument = python_number<double>;      // a float, an int, or what has __float__

// The value of a Python int, or none beyond long long's range.
std::optional<long long> whole_value(const py::handle& integer) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (overflow != 0 || (value == -1 && PyErr_Occurred() != nullptr)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return value;
}

}  // namespace
}  // namespace lamina

namespace pybind11::detail {

// An argument of another type (a float for an int, a text) fails the call
// as pybind11 fails it: TypeError, the function's signature listed.
template <>
struct type_caster<lamina::whole_argument> {
  PYBIND11_TYPE_CASTER(lamina::whole_argument, const_name("int"));
  bool load(handle source, bool) {
    if (PyFloat_Check(source.ptr()) || !PyIndex_Check(source.ptr())) return false;
    const object integer = reinterpret_steal<object>(PyNumber_Index(source.ptr()));
    if (!integer) {
      PyErr_Clear();
      return false;
    }
    value = {lamina::whole_value(integer), reinterpret_borrow<object>(source)};
    return true;
  }
  static handle cast(const lamina::whole_argument& number, return_value_policy, handle) {
    return number.given.inc_ref();
  }
};

template <>
struct type_caster<lamina::real_argument> {
  PYBIND11_TYPE_CASTER(lamina::real_argument, const_name("float"));
  bool load(handle source, bool) {
    const double number = PyFloat_AsDouble(source.ptr());
    std::optional<double> held = number;
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
      const bool too_large = PyErr_ExceptionMatches(PyExc_OverflowError) != 0;  // an int such as 10**400
      PyErr_Clear();
      if (!too_large) return false;
      held.reset();
    }
    value = {held, reinterpret_borrow<object>(source)};
    return true;
  }
  static handle cast(const lamina::real_argument& number, return_value_policy, handle) {
    return number.given.inc_ref();
  }
};

}  // namespace pybind11::detail

namespace lamina {
namespace {

// The most threads one call may ask for, as lamina-batch's --jobs.
constexpr long long MAX_THREADS = 4096;

// ---------------------------------------------------------------------------
// Texts

// A path as Python gives it (str, bytes or os.PathLike) as the file name's
// bytes, encoded as the operating system's functions would. A NUL would end
// the name early for the system, so that another file than the one named
// would be read or written: refused as open() refuses it, naming the
// argument.
std::string path_bytes(const py::handle& path, const char* argument) {
  const py::object encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded.cast<std::string>();
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error(std::string(argument) + ": embedded null byte");
  return bytes;
}

// File names and lines that hold them back to Python, undecodable bytes
// kept as os.fsdecode keeps them.
py::str path_text(const std::string& bytes) {
  // The decoder returns a new reference, which is taken over here; borrowing it would leak one
  // string per call. Bytes that do not decode become surrogates, so path_bytes() gets the same
  // bytes back from this text.
  return py::reinterpret_steal<py::str>(
      py::handle(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
}

// Label texts and messages as UTF-8, each byte that is none replaced by
// U+FFFD, as the records do.
py::str label_text(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  // With "replace" no byte is refused, so null means another failure, such as a lack of memory,
  // and Python's error is already set.
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// ---------------------------------------------------------------------------
// Errors and warnings

py::object module_attribute(const char* name) { return py::module_::import("lamina").attr(name); }

// Raises the exception object itself rather than a new one of its type, so attributes set on it
// beforehand, such as a LabelError's filename or convert()'s record, reach the caller. The
// interpreter lock must be held, so this is called after the blocks that release it.
[[noreturn]] void raise(const py::object& exception) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

// OSError for a file's failure: with the system's errno it is the matching
// subclass (FileNotFoundError, PermissionError, IsADirectoryError, ...);
// without one (a named pipe refused) NotRegularFileError.
py::object file_error(int error, const std::string& words, const std::string& path) {
  // OSError called with an errno, a text and a file name picks the subclass by itself: ENOENT
  // gives FileNotFoundError, EEXIST gives FileExistsError.
  if (error != 0) {
    return py::reinterpret_borrow<py::object>(PyExc_OSError)(error, label_text(words), path_text(path));
  }
  // None takes the place of the errno, so that the three-argument form still fills strerror and
  // filename, which the class's __str__ prints.
  return module_attribute("NotRegularFileError")(py::none(), label_text(words), path_text(path));
}

// LabelError (a ValueError) for a label the chain cannot convert.
py::object label_error(const std::string& path, const std::string& refusal) {
  // The two parts are decoded apart, because the path must keep its undecodable bytes while the
  // refusal may have them replaced.
  py::object exception =
      module_attribute("LabelError")(path_text(path) + label_text(": label refused: " + refusal));
  // ValueError has no such fields of its own, unlike OSError, so they are set on the instance.
  exception.attr("filename") = path_text(path);
  exception.attr("reason") = label_text(refusal);
  return exception;
}

// The exception of a cube that could not be read or converted.
py::object failure_error(const cube_failure& failure, const std::string& cube_path) {
  const std::string words = failure_text(failure);
  switch (failure.kind) {
    case failure_kind::label_refused:
      return label_error(cube_path, failure.detail);
    case failure_kind::cube_file:
    case failure_kind::folder:
    case failure_kind::product_file:
    case failure_kind::record_file:
      return file_error(failure.file.system_error, words, failure.file.path);
    case failure_kind::not_ours:
    case failure_kind::record_not_ours:
      return file_error(EEXIST, words + " (overwrite=True replaces it)", failure.file.path);
    case failure_kind::out_of_memory:
      return py::reinterpret_borrow<py::object>(PyExc_MemoryError)(words);
    case failure_kind::name_taken:
    case failure_kind::stopped:  // only at a signal, whose handler's exception the call raises instead
    case failure_kind::unexpected:
      break;
  }
  return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(label_text(words));
}

// Each problem line as a LaminaWarning, pointing at the caller's line: past
// the Python function of the module that called in (see the end of the
// module's definition).
void warn_problems(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const py::object warn = py::module_::import("warnings").attr("warn");
  const py::object category = module_attribute("LaminaWarning");
  for (const std::string& line : lines) warn(path_text(line), category, 2);
}

// ---------------------------------------------------------------------------
// Signals

// Whether this is the thread on which Python runs the signal handlers.
bool on_main_thread() {
  const py::object main = py::module_::import("threading").attr("main_thread")();
  return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

// Runs work(stop) with the interpreter lock let go, and stops it when a
// signal's handler raises (KeyboardInterrupt at Ctrl-C): Python runs the
// handlers only on its main thread, holding the lock, so that a call that
// kept that thread busy would let them run only once it returned. There the
// work goes to a thread of its own, while this one takes the lock back
// every 50 ms to run the handlers of the signals that came; one that raises
// raises `stop`, which the work honours at its next step, and once the work
// has ended the call raises that exception, whatever the work gave. On
// another thread no handler runs: the work runs on the calling thread.
template <typename Work>
void run_interruptible(const Work& work) {
  constexpr std::chrono::milliseconds POLL{50};
  std::atomic<bool> stop{false};
  const auto alone = [&] {
    py::gil_scoped_release unlocked;
    work(stop);
  };
  if (!on_main_thread()) return alone();

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr error;  // the work's, given again on this thread with the lock held
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        work(stop);
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_one();
    });
  } catch (const std::system_error&) {
    return alone();  // the system gives no more threads
  }
  std::optional<py::error_already_set> raised;
  try {
    for (;;) {
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(mutex);
        if (raised) {
          ended.wait(lock, [&] { return done; });
        } else {
          ended.wait_for(lock, POLL, [&] { return done; });
        }
        if (done) break;
      }
      if (PyErr_CheckSignals() != 0) {
        stop.store(true);
        raised.emplace();  // takes the handler's exception
      }
    }
  } catch (...) {
    // No memory left to keep the exception: the work still ends first.
    stop.store(true);
    py::gil_scoped_release unlocked;
    worker.join();
    throw;
  }
  worker.join();
  if (raised) throw std::move(*raised);
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------
// Arguments

// A refused argument as its message shows it: its repr, cut short when long
// (an int of hundreds of digits), or its type when it has none to give
// (Python refuses to write an int of more than 4300 digits).
std::string argument_text(const py::handle& given) {
  constexpr std::size_t SHOWN = 60;
  PyObject* text = PyObject_Repr(given.ptr());
  if (text == nullptr) {
    PyErr_Clear();
    return std::string("a ") + Py_TYPE(given.ptr())->tp_name + " that cannot be shown";
  }
  std::string shown = py::reinterpret_steal<py::str>(text).cast<std::string>();
  if (shown.size() > SHOWN) {
    std::size_t cut = SHOWN;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    shown = shown.substr(0, cut) + "...";
  }
  return shown;
}

float scale_argument(const real_argument& scale_given) {
  const double scale = scale_given.value.value_or(0.0);
  const auto narrow = static_cast<float>(scale);
  if (!std::isfinite(scale) || !(scale > 0.0) || !std::isfinite(narrow) || !(narrow > 0.0f)) {
    throw py::value_error("scale must be a finite number greater than 0 that a 32-bit float holds, not " +
                          argument_text(scale_given.given));
  }
  return narrow;
}

unsigned threads_argument(const whole_argument& threads) {
  const long long count = threads.value.value_or(-1);
  if (count < 0 || count > MAX_THREADS) {
    throw py::value_error("threads must be 0 (every core this process may use) to " +
                          std::to_string(MAX_THREADS) + ", not " + argument_text(threads.given));
  }
  if (count == 0) return usable_cpu_count();
  return static_cast<unsigned>(count);
}

// The calibration folder: the one given, else LAMINA_CALIB, else beside the
// module or installed. A folder that is not there raises
// FileNotFoundError (NotADirectoryError for a file), as lamina-batch
// refuses such a run.
std::string calib_argument(const py::object& calib, const char* argument) {
  std::string folder;
  std::string words = "cannot read the calibration folder";
  if (!calib.is_none()) {
    folder = path_bytes(calib, argument);
  } else {
    const py::object environment = py::module_::import("os").attr("environ").attr("get")("LAMINA_CALIB");
    const module_calib found = find_module_calib(
        module_folder(), environment.is_none() ? std::string() : path_bytes(environment, "LAMINA_CALIB"));
    if (found.from_environment) words += " that LAMINA_CALIB names";
    if (!found.from_environment && found.folder.empty()) {
      std::string places;
      for (const std::string& place : found.places) places += (places.empty() ? "" : " or ") + place;
      raise(file_error(ENOENT,
                       "no calibration folder (pass calib=, or set LAMINA_CALIB); looked in " + places,
                       found.places.empty() ? std::string() : found.places.back()));
    }
    folder = found.folder;
  }
  std::error_code code;
  if (!std::filesystem::is_directory(folder, code)) {
    const bool exists = !code && std::filesystem::exists(folder, code);
    const int error = code ? code.value() : (exists ? ENOTDIR : ENOENT);
    raise(file_error(error, words + ": " + system_reason(error), folder));
  }
  return folder;
}

// The calibration files of one folder, for the calls that share them: each
// file read once, on first use, and hashed once for the records, from any
// thread (as lamina-batch's workers share them).
//
// Its identity, a random text made with it, goes with its pickled copies,
// so that code that keeps the files read in a process (the xarray
// backend's workers) can tell the copies of one Calibration from another's.
struct calibration_files {
  explicit calibration_files(std::string folder, std::string identity = new_identity())
      : source(std::move(folder), true), identity(std::move(identity)) {}
  calib_source source;
  digest_cache digests;
  std::string identity;

  static std::string new_identity() {
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
  }
};

// A Calibration given, or the files of the folder that calib_argument()
// finds, for this call alone.
std::shared_ptr<calibration_files> calibration_argument(const py::object& calib) {
  if (py::isinstance<calibration_files>(calib)) return calib.cast<std::shared_ptr<calibration_files>>();
  return std::make_shared<calibration_files>(calib_argument(calib, "calib"));
}

// ---------------------------------------------------------------------------
// Values to Python

// A read-only numpy array over `data`, owned by `owner` (freed with the
// array's last view).
template <typename T, typename Owner>
py::array owned_array(std::unique_ptr<Owner> owner, const T* data, const std::vector<py::ssize_t>& shape,
                      const std::vector<py::ssize_t>& strides) {
  // The capsule is made while the unique_ptr still owns the buffer: if making it throws, the
  // buffer is freed here. Released earlier, it would leak; released never, it would be freed
  // twice.
  py::capsule base(owner.get(), [](void* held) { delete static_cast<Owner*>(held); });
  owner.release();
  // Given a base, pybind11 makes a view of the data instead of a copy, and the array's reference
  // to the capsule keeps the buffer alive.
  py::array array(py::dtype::of<T>(), shape, strides, data, base);
  // numpy would otherwise let Python write into the C++ buffer, since its base is no read-only
  // array.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// Shape and strides of a band-major swath block (band, line, sample).
std::vector<py::ssize_t> swath_shape(int width, int height) { return {FRAME_BANDS, height, width}; }
template <typename T>
std::vector<py::ssize_t> swath_strides(int width, int height) {
  // Converted to the signed size type first, so that the products below are not computed in int. A
  // float block 10 wide and 20 high has strides of 800, 40 and 4 bytes.
  const auto size = static_cast<py::ssize_t>(sizeof(T));
  return {size * height * width, size * width, size};
}

// The array's owner is a shared_ptr on the heap, so the array holds a share of the flags and not a
// copy. The sizes and the data pointer are read first, as the argument is empty after the move;
// the pointer stays good, because the flags themselves do not move.
py::array quality_array(std::shared_ptr<const swath_quality> quality) {
  const int width = quality->width();
  const int height = quality->height();
  const std::uint8_t* data = quality->data();
  return owned_array(std::make_unique<std::shared_ptr<const swath_quality>>(std::move(quality)), data,
                     swath_shape(width, height), swath_strides<std::uint8_t>(width, height));
}

// Copies, unlike the arrays of a cube: the lists given here are short, and some are temporaries
// that end with the call.
py::array float_array(const std::vector<float>& values) {
  py::array_t<float> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// The values of the swath, band by band, exactly as the FITS product's
// planes hold them (band_planes: NaN where the core held no measurement).
// A swath of half the frame or more is a view of the planes themselves; a
// smaller one is copied out, so that its array does not keep the whole
// frame.
struct swath_values {
  std::unique_ptr<band_planes> planes;
  std::unique_ptr<std::vector<float>> copied;
};

// Runs while the interpreter lock is released, so it must touch no Python object. The conversion
// must have succeeded, as its frame is dereferenced without a test.
swath_values swath_values_of(const conversion_result& conversion) {
  swath_values values;
  values.planes =
      std::make_unique<band_planes>(*conversion.frame, conversion.label, conversion.quality.get());
  const cube_label& label = conversion.label;
  const auto width = static_cast<std::size_t>(label.swath_width);
  const auto height = static_cast<std::size_t>(label.swath_height);
  // Doubled on the left rather than halved on the right, so no rounding enters; a swath of exactly
  // half a plane is not copied.
  if (2 * width * height < band_planes::PLANE_VALUES) {
    values.copied = std::make_unique<std::vector<float>>(width * height * FRAME_BANDS);
    float* out = values.copied->data();
    for (int band = 0; band < FRAME_BANDS; ++band) {
      for (std::size_t l = 0; l < height; ++l) {
        // The offsets count from 0 here. A line begins z_offset + l whole frame lines into the
        // plane, then x_offset samples along; width values are taken, and out moves on by as many,
        // so the copy has no gaps between lines or bands.
        const float* line =
            values.planes->plane(band) + (label.z_offset + l) * FRAME_SAMPLES + label.x_offset;
        out = std::copy(line, line + width, out);
      }
    }
    // Frees the whole frame's planes as soon as the swath is out. From here on copied is set and
    // planes is null, which is how values_array() tells the two cases apart.
    values.planes.reset();
  }
  return values;
}

py::array values_array(swath_values values, const cube_label& label) {
  const int width = label.swath_width;
  const int height = label.swath_height;
  if (values.copied) {
    // Taken before the move: arguments are evaluated in no fixed order, so reading copied inside
    // the call could find it already empty. Moving the unique_ptr leaves the vector and its data
    // where they are.
    const float* data = values.copied->data();
    return owned_array(std::move(values.copied), data, swath_shape(width, height),
                       swath_strides<float>(width, height));
  }
  const float* first = values.planes->plane(0);
  // The distance between bands is measured from the first two planes, so any padding between them
  // is counted. This holds as long as all planes lie in one block at equal distances.
  const auto plane_stride = static_cast<py::ssize_t>(values.planes->plane(1) - first);
  // Points at the swath's first value within the first plane. A step to the next line must then
  // cross a whole frame line, not just the swath's width, as the strides below do.
  const float* data = first + label.z_offset * FRAME_SAMPLES + label.x_offset;
  const auto size = static_cast<py::ssize_t>(sizeof(float));
  return owned_array(std::move(values.planes), data, swath_shape(width, height),
                     {size * plane_stride, size * FRAME_SAMPLES, size});
}

// A label field's value as Python shows it; None where it has none.
py::object field_object(const label_field& field, const field_value& value) {
  if (!value.present) return py::none();
  switch (field.kind) {
    case field_kind::whole:
      return py::int_(value.whole);
    case field_kind::number:
      return py::float_(shortest_decimal(value.number));
    case field_kind::text:
    case field_kind::time:
      break;
  }
  return label_text(value.text);
}

// The label's values: the fields the records keep, by the same rule (None
// for "not applicable"), the label's own values of those fields under
// "raw", the layout and special values the reader used, and the band
// centres it lists. Offsets count from 1, as the label does.
py::dict label_dict(const cube_label& label) {
  py::dict values;
  py::dict raw;
  for (const label_field& field : LABEL_FIELDS) {
    values[field.key] = field_object(field, value_of(field, label));
    raw[field.key] = field_object(field, raw_value(field, label));
  }
  values["raw"] = raw;
  values["band_count"] = label.band_count;
  values["qube_record"] = label.qube_record;
  values["suffix_samples"] = label.suffix_samples;
  values["suffix_bands"] = label.suffix_bands;
  values["suffix_lines"] = label.suffix_lines;
  values["core_null"] = label.core_null;
  values["core_low_repr_saturation"] = label.core_low_repr_saturation;
  values["core_low_instr_saturation"] = label.core_low_instr_saturation;
  values["core_high_repr_saturation"] = label.core_high_repr_saturation;
  values["core_high_instr_saturation"] = label.core_high_instr_saturation;
  const std::vector<float> centers = band_centers(label);
  if (centers.empty()) {
    values["band_bin_center"] = py::none();
  } else {
    py::list list;
    for (const float center : centers) list.append(shortest_decimal(center));
    values["band_bin_center"] = list;
  }
  return values;
}

// A record's value as Python's json module would read it.
py::object json_object(const json_value& value) {
  // Booleans and integers are tested before numbers, so that they come back as bool and int
  // whatever is_number() says of them; a count turned into a float would print as 352.0.
  if (value.is_boolean()) return py::bool_(value.boolean());
  if (value.is_integer()) return py::int_(value.integer());
  if (value.is_number()) return py::float_(value.number());
  if (value.is_text()) return py::str(value.text());
  if (value.is_array()) {
    py::list list;
    for (const json_value& item : value.items()) list.append(json_object(item));
    return list;
  }
  if (value.is_object()) {
    py::dict dict;
    // Python dicts keep the order of insertion, so the members stay in the order in which the
    // record gives them. Nested values go through this function again.
    for (const auto& [key, member] : value.members()) dict[py::str(key)] = json_object(member);
    return dict;
  }
  // What matches none of the kinds above, such as a null, becomes None.
  return py::none();
}

py::list stages_list(const chain_outcomes& stages) {
  py::list list;
  // The position in the outcomes is the stage's enum value, so each stage gets an entry, in enum
  // order, whether it ran or not.
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const stage_outcome& outcome = stages[static_cast<std::size_t>(stage)];
    py::dict entry;
    entry["stage"] = stage_name(static_cast<calib_stage>(stage));
    entry["outcome"] = outcome_word(outcome.status);
    // Both arms are made py::object because the conditional needs one common type.
    entry["file"] = outcome.path.empty() ? py::object(py::none()) : py::object(path_text(outcome.path));
    list.append(entry);
  }
  return list;
}

// ---------------------------------------------------------------------------
// Results

// What read() gives.
struct cube_reading {
  // Held as Python objects, so reading an attribute twice gives the same array and not a new one.
  // They are created and destroyed with the interpreter lock held.
  py::object path, label, counts, quality;
  bool complete = true;
};

// What calibrate() gives.
struct calibrated_cube {
  py::object path, label, values, quality, wavelengths, label_wavelengths, stages, messages;
};

// ---------------------------------------------------------------------------
// read()

cube_reading read_cube(const py::object& path_argument) {
  const std::string path = path_bytes(path_argument, "path");
  auto counts = std::make_unique<std::vector<std::int16_t>>();
  cube_file read;
  {
    py::gil_scoped_release unlocked;
    read = read_cube_file(path, counts.get());
  }
  if (read.failure) raise(failure_error({failure_kind::cube_file, product::count, *read.failure, {}}, path));
  if (!read.refusal.empty()) raise(label_error(path, read.refusal));

  cube_reading result;
  result.path = path_text(path);
  result.label = label_dict(read.label);
  const int width = read.label.swath_width;
  const int height = read.label.swath_height;
  const std::int16_t* first = counts->data();
  result.counts = owned_array(std::move(counts), first, swath_shape(width, height),
                              swath_strides<std::int16_t>(width, height));
  result.quality = quality_array(std::make_shared<const swath_quality>(std::move(read.core->quality)));
  result.complete = read.core->complete;
  if (!read.core->complete) warn_problems({cut_short_warning(path)});
  return result;
}

// The label alone: the file is opened and its label read, no byte of its
// core.
py::dict read_label_only(const py::object& path_argument) {
  const std::string path = path_bytes(path_argument, "path");
  cube_label label;
  std::optional<file_failure> failure;
  {
    py::gil_scoped_release unlocked;
    opened_file file = open_regular_file(path);
    if (file.file) {
      read_label(file.file.get(), label);
    } else {
      failure = file.failure;
    }
  }
  if (failure) raise(failure_error({failure_kind::cube_file, product::count, *failure, {}}, path));
  if (const std::optional<std::string> refusal = label_problem(label)) raise(label_error(path, *refusal));
  return label_dict(label);
}

// An array that comes back from a pickle read-only, as the module made it.
py::object read_only(py::object array) {
  if (!array.is_none()) array.attr("flags").attr("writeable") = false;
  return array;
}

// ---------------------------------------------------------------------------
// calibrate()

// until=: the calibration chain's last stage, by its name.
calib_stage until_argument(const std::string& name) {
  if (const std::optional<calib_stage> stage = stage_named(name)) return *stage;
  std::string names;
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage)
    names += (stage ? ", " : "") + std::string(stage_name(static_cast<calib_stage>(stage)));
  throw py::value_error("until must be a stage of the chain (" + names + "), not " +
                        argument_text(py::str(name)));
}

calibrated_cube calibrate(const py::object& source, const py::object& calib, const real_argument& scale,
                          const whole_argument& threads, const std::string& until) {
  const calib_stage last = until_argument(until);
  const std::string path = py::isinstance<cube_reading>(source)
                               ? path_bytes(source.cast<cube_reading&>().path, "path_or_cube")
                               : path_bytes(source, "path_or_cube");
  const float scale_factor = scale_argument(scale);
  const unsigned thread_count = threads_argument(threads);
  const std::shared_ptr<calibration_files> calibration = calibration_argument(calib);

  conversion_result conversion;
  swath_values values;
  // The calibration takes a fraction of a second: a stop waits for its end.
  run_interruptible([&](const std::atomic<bool>&) {
    conversion_request request{path, {}, scale_factor, calibration->source};
    request.threads = thread_count;
    request.until = last;
    conversion = calibrate_cube(request);
    if (conversion.status == conversion_status::calibrated) values = swath_values_of(conversion);
  });
  if (conversion.status == conversion_status::label_refused) raise(label_error(path, conversion.refusal));
  if (conversion.status != conversion_status::calibrated)
    raise(failure_error({failure_kind::cube_file, product::count, *conversion.failure, {}}, path));

  calibrated_cube result;
  result.path = path_text(path);
  result.label = label_dict(conversion.label);
  result.values = values_array(std::move(values), conversion.label);
  conversion.frame.reset();  // the planes hold the values now
  result.quality = quality_array(conversion.quality);
  result.wavelengths = float_array(std::vector<float>(band_wavelengths.begin(), band_wavelengths.end()));
  const std::vector<float> centers = band_centers(conversion.label);
  result.label_wavelengths = centers.empty() ? py::object(py::none()) : py::object(float_array(centers));
  result.stages = stages_list(conversion.stages);
  const std::vector<std::string> problems = problem_lines(conversion);
  py::list messages;
  for (const std::string& line : problems) messages.append(path_text(line));
  result.messages = messages;
  warn_problems(problems);
  return result;
}

// ---------------------------------------------------------------------------
// convert()

// lamina-batch's --compression: a word or a level.
int compression_argument(const py::object& compression) {
  std::optional<int> level;
  if (py::isinstance<py::str>(compression)) {
    level = compression_level(compression.cast<std::string>());
  } else if (py::isinstance<py::int_>(compression) && !py::isinstance<py::bool_>(compression)) {
    const std::optional<long long> value = whole_value(compression);
    if (value && *value >= FAST_COMPRESSION && *value <= SMALL_COMPRESSION) level = static_cast<int>(*value);
  }
  if (!level) {
    throw py::value_error("compression must be " + std::to_string(FAST_COMPRESSION) + " to " +
                          std::to_string(SMALL_COMPRESSION) + ", \"fast\", \"default\", \"small\" " +
                          "or \"libpng\", not " + argument_text(compression));
  }
  return *level;
}

std::vector<double> rgb_argument(const py::object& rgb) {
  if (rgb.is_none()) return {};
  std::vector<double> wavelengths;
  bool fine = py::isinstance<py::sequence>(rgb) && !py::isinstance<py::str>(rgb) && py::len(rgb) == 3;
  if (fine) {
    for (const py::handle item : rgb) {
      // What float() takes; None, a word or an int beyond any float is
      // refused with the others.
      const py::object number = py::reinterpret_steal<py::object>(PyNumber_Float(item.ptr()));
      if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_OverflowError)) {
          throw py::error_already_set();
        }
        PyErr_Clear();
      }
      const double value = number ? PyFloat_AS_DOUBLE(number.ptr()) : 0.0;
      fine = fine && std::isfinite(value) && value > 0.0;
      wavelengths.push_back(value);
    }
  }
  if (!fine) {
    throw py::value_error("rgb must be three wavelengths in micrometres above 0, (R, G, B), not " +
                          argument_text(rgb));
  }
  return wavelengths;
}

py::object convert(const py::object& path_argument, const py::object& output_argument,
                   const real_argument& scale, const py::object& rgb, const py::object& compression,
                   bool skip_existing, bool overwrite, const py::object& calib, const whole_argument& threads,
                   const std::string& until, const py::kwargs& products) {
  const std::string path = path_bytes(path_argument, "path");
  const std::string output_dir =
      output_argument.is_none() ? std::string() : path_bytes(output_argument, "output_dir");
  product_settings settings;
  settings.scale_factor = scale_argument(scale);
  const int level = compression_argument(compression);
  settings.compression = compression_name(level);
  // The products beyond those always made, by lamina-batch's options:
  // fits=True for --fits.
  const std::vector<std::string> options = product_options();
  for (const auto& [key, value] : products) {
    const std::string option = py::str(key);
    if (std::find(options.begin(), options.end(), option) == options.end())
      throw py::type_error("convert() got an unexpected keyword argument '" + option + "'");
    if (!py::isinstance<py::bool_>(value)) throw py::type_error(option + " must be True or False");
    if (value.cast<bool>()) settings.products.add_option(option);
  }
  settings.rgb = rgb_argument(rgb);
  settings.skip_existing = skip_existing;
  settings.overwrite = overwrite;
  settings.until = until_argument(until);
  const unsigned thread_count = threads_argument(threads);
  const std::shared_ptr<calibration_files> calibration = calibration_argument(calib);

  // The cube's places, as lamina-batch plans them.
  const cube_job job = job_for(path, output_dir, false);

  cube_result result;
  // A stop gives up the cube at its next step: one whose file is still read
  // for its digest is left as it was (its earlier products and record too),
  // one half-written takes back its files and its record says it failed,
  // stopped.
  run_interruptible([&](const std::atomic<bool>& stop) {
    const std::unique_ptr<band_encoder> images = make_band_encoder(level);
    const std::unique_ptr<picture_encoder> pictures = make_picture_encoder();
    product_resources shared{calibration->source, *images, *pictures, calibration->digests, &stop, {}};
    shared.abandon = &stop;
    result = make_products(job, settings, shared, thread_count);
  });
  py::object record = json_object(result.record);
  if (result.outcome == cube_outcome::failed) {
    const py::object exception = failure_error(*result.failure, path);
    exception.attr("record") = record;
    raise(exception);
  }
  if (result.outcome == cube_outcome::with_problems) warn_problems(problem_lines(result.conversion));
  return record;
}

}  // namespace
}  // namespace lamina

PYBIND11_MODULE(lamina, m) {
  using namespace lamina;
  namespace py = pybind11;
  m.doc() =
      "LAMINA's chain in memory: read a spectral image cube (.qub), calibrate it, or make lamina-batch's "
      "products of it.";
  m.attr("__version__") = VERSION;
  // pybind11 looks numpy's C functions up once, on the first array made,
  // and the lookup imports numpy, which lets the interpreter lock go: two
  // threads making their first arrays at the same time would wait for each
  // other for ever, one holding the lookup and waiting for the lock, the
  // other the lock and waiting for the lookup. It is done here, on import.
  static_cast<void>(py::dtype::of<float>());

  py::object value_error = py::reinterpret_borrow<py::object>(PyExc_ValueError);
  m.attr("LabelError") = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("lamina.LabelError",
                                "A cube whose label the chain cannot convert; .filename is the cube, "
                                ".reason why.",
                                value_error.ptr(), nullptr));
  m.attr("LaminaWarning") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "lamina.LaminaWarning",
      "A problem that left the conversion going: a calibration file missing or too short (that stage left "
      "the values as they were), a core cut short (its missing samples read as 0).",
      PyExc_UserWarning, nullptr));

  // An OSError without errno, that says what the file is instead.
  py::exec(R"(
class NotRegularFileError(OSError):
    """A cube that is no regular file (a named pipe, a device, a socket): it is not opened, since reading
    it could wait for ever. .filename is the file, .strerror what it is."""
    __module__ = "lamina"

    def __str__(self):
        return f"{self.strerror}: {self.filename!r}"
)",
           m.attr("__dict__"));

  py::class_<cube_reading>(m, "Cube", "A cube as read: its label, stored counts and quality flags.")
      .def_readonly("path", &cube_reading::path, "The cube file.")
      .def_readonly(
          "label", &cube_reading::label,
          "The label's values (dict): numbers, texts without quotes, the identity with ISO times, None where "
          "not applicable; the label's own values of those fields under 'raw'.")
      .def_readonly("counts", &cube_reading::counts,
                    "int16 (352, height, width): the core's samples as stored, signed; 0 where missing.")
      .def_readonly("quality", &cube_reading::quality,
                    "uint8 (352, height, width): each sample's quality flag (QUALITY_*).")
      .def_readonly("complete", &cube_reading::complete, "Whether the file held the whole core.")
      // A Cube goes to another process (a worker) whole: its arrays as
      // numpy pickles them.
      .def(py::pickle(
          [](const cube_reading& cube) {
            return py::make_tuple(cube.path, cube.label, cube.counts, cube.quality, cube.complete);
          },
          [](const py::tuple& state) {
            if (state.size() != 5) throw py::value_error("a pickled Cube holds 5 values");
            return cube_reading{state[0], state[1], read_only(state[2]), read_only(state[3]),
                                state[4].cast<bool>()};
          }))
      .def("__repr__", [](const cube_reading& cube) {
        return "<lamina.Cube " + py::repr(cube.path).cast<std::string>() + " " +
               py::str(cube.counts.attr("shape")).cast<std::string>() + ">";
      });

  py::class_<calibrated_cube>(m, "Calibrated", "A calibrated cube: the values the FITS product holds.")
      .def_readonly("path", &calibrated_cube::path, "The cube file.")
      .def_readonly("label", &calibrated_cube::label, "The label's values (dict), as Cube.label.")
      .def_readonly("values", &calibrated_cube::values,
                    "float32 (352, height, width): the calibrated values of the swath; NaN where the core "
                    "held no measurement (quality & QUALITY_NO_DATA).")
      .def_readonly("quality", &calibrated_cube::quality, "uint8 (352, height, width): the quality flags.")
      .def_readonly("wavelengths", &calibrated_cube::wavelengths,
                    "float32 (352,): each band's centre wavelength in micrometres (the built-in table).")
      .def_readonly("label_wavelengths", &calibrated_cube::label_wavelengths,
                    "float32 (352,): the label's BAND_BIN_CENTER, or None when it lists no 352 values.")
      .def_readonly("stages", &calibrated_cube::stages,
                    "Per calibration stage in chain order: {'stage', 'outcome', 'file'}.")
      .def_readonly("messages", &calibrated_cube::messages, "The conversion's WARNING and ERROR lines.")
      .def(py::pickle(
          [](const calibrated_cube& cube) {
            return py::make_tuple(cube.path, cube.label, cube.values, cube.quality, cube.wavelengths,
                                  cube.label_wavelengths, cube.stages, cube.messages);
          },
          [](const py::tuple& state) {
            if (state.size() != 8) throw py::value_error("a pickled Calibrated holds 8 values");
            return calibrated_cube{state[0],
                                   state[1],
                                   read_only(state[2]),
                                   read_only(state[3]),
                                   read_only(state[4]),
                                   read_only(state[5]),
                                   state[6],
                                   state[7]};
          }))
      .def("__repr__", [](const calibrated_cube& cube) {
        return "<lamina.Calibrated " + py::repr(cube.path).cast<std::string>() + " " +
               py::str(cube.values.attr("shape")).cast<std::string>() + ">";
      });

  py::class_<calibration_files, std::shared_ptr<calibration_files>>(
      m, "Calibration",
      "The calibration files of one folder, shared by the calls given it (calib=), from any thread: each "
      "file is read once, on first use, and hashed once for the records. Make a new one when the files "
      "change.")
      .def(py::init([](const py::object& folder) {
             return std::make_shared<calibration_files>(calib_argument(folder, "folder"));
           }),
           py::arg("folder") = py::none(),
           "folder: the calibration folder (None: LAMINA_CALIB, else 'calib' beside the module, else the "
           "installed <prefix>/share/lamina/calib).")
      .def_property_readonly("folder",
                             [](const calibration_files& files) { return path_text(files.source.dir()); })
      .def(
          "sha256",
          [](calibration_files& files, const py::object& path) {
            const std::string file = path_bytes(path, "path");
            file_digest digest;
            {
              py::gil_scoped_release unlocked;
              digest = files.digests.of(file);
            }
            return digest.read ? py::object(py::str(digest.sha256)) : py::object(py::none());
          },
          py::arg("path"),
          "The SHA-256 digest of a file (a stage's, as the records give it), hashed once by this "
          "Calibration; "
          "None for a file that cannot be read whole.")
      // A Calibration goes to another process (a worker) as its folder; the
      // files are read again where it lands, on first use.
      .def_readonly("identity", &calibration_files::identity,
                    "A random text made with it, the same in its pickled copies.")
      .def(py::pickle(
          [](const calibration_files& files) {
            return py::make_tuple(path_text(files.source.dir()), files.identity);
          },
          [](const py::tuple& state) {
            if (state.size() != 2)
              throw py::value_error("a pickled Calibration holds its folder and identity");
            return std::make_shared<calibration_files>(calib_argument(state[0], "folder"),
                                                       state[1].cast<std::string>());
          }))
      .def("__repr__", [](const calibration_files& files) {
        return "<lamina.Calibration " + py::repr(path_text(files.source.dir())).cast<std::string>() + ">";
      });

  m.def("read", &read_cube, py::arg("path"),
        "Reads a cube's label and core: a Cube with .label, .counts (int16) and .quality (uint8), each array "
        "(352, swath height, swath width).");
  m.def("read_label", &read_label_only, py::arg("path"),
        "Reads a cube's label alone, no byte of its core: the dict Cube.label gives.");
  m.def("calibrate", &calibrate, py::arg("path_or_cube"), py::arg("calib") = py::none(),
        py::arg("scale") = 1.0, py::arg("threads") = 0, py::arg("until") = "solar",
        "Reads and calibrates a cube (a path, or a Cube from read(), whose file is read again): a "
        "Calibrated with .values bit for bit those of lamina-batch's FITS product. calib: the calibration "
        "folder (None: LAMINA_CALIB, else 'calib' beside the module, else the installed "
        "<prefix>/share/lamina/calib), or a Calibration that calls share. threads=0: every core this "
        "process may use (its affinity mask, its control group's CPU quota). until: the chain's last stage "
        "(vis_dark ... solar): the values after it, bit for bit the chain's own.");
  std::string product_words;
  for (const std::string& option : product_options())
    product_words += (product_words.empty() ? "" : ", ") + option + "=True";
  m.def(
      "convert", &convert, py::arg("path"), py::arg("output_dir"), py::kw_only(), py::arg("scale") = 1.0,
      py::arg("rgb") = py::none(), py::arg("compression") = "default", py::arg("skip_existing") = false,
      py::arg("overwrite") = false, py::arg("calib") = py::none(), py::arg("threads") = 0,
      py::arg("until") = "solar",
      ("Makes one cube's products as lamina-batch -o OUTPUT_DIR does (output_dir None: beside the cube) and "
       "returns its record as a dict. The products beyond the band images and the record as lamina-batch's "
       "options name them: " +
       product_words +
       ". calib: as for calibrate(); a Calibration also keeps the calibration files' digests for the "
       "records.")
          .c_str());
  m.def(
      "calib_folder", [] { return path_text(calib_argument(py::none(), "calib")); },
      "The calibration folder that calib=None stands for.");

  // The built-in table of band centres in micrometres, as the band images'
  // names give them; read-only.
  {
    py::array_t<float> table(FRAME_BANDS);
    std::copy(band_wavelengths.begin(), band_wavelengths.end(), table.mutable_data());
    table.attr("flags").attr("writeable") = false;
    m.attr("WAVELENGTHS") = table;
  }
  // The calibration stages in chain order, by the names until= takes.
  {
    py::list stages;
    for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage)
      stages.append(stage_name(static_cast<calib_stage>(stage)));
    m.attr("STAGES") = py::tuple(stages);
  }
  m.attr("QUALITY_VALID") = QUALITY_VALID;
  m.attr("QUALITY_CLIPPED") = QUALITY_CLIPPED;
  m.attr("QUALITY_NULL") = QUALITY_NULL;
  m.attr("QUALITY_LOW_SATURATION") = QUALITY_LOW_SATURATION;
  m.attr("QUALITY_HIGH_SATURATION") = QUALITY_HIGH_SATURATION;
  m.attr("QUALITY_MISSING") = QUALITY_MISSING;
  m.attr("QUALITY_NO_DATA") = QUALITY_NO_DATA;

  // pybind11's functions pickle as methods of a capsule, which pickle cannot
  // make again; Python functions of the same names pickle by name, so that
  // client.map(lamina.convert, ...) sends them to Dask's workers. Each calls
  // the function it stands for, whose warnings point past it, at its caller.
  py::exec(R"(
def _by_name(function):
    import functools

    @functools.wraps(function)
    def call(*args, **kwargs):
        return function(*args, **kwargs)

    call.__qualname__ = function.__name__  # pybind11's is "PyCapsule.<name>"
    return call


for _name in ("read", "read_label", "calibrate", "convert", "calib_folder"):
    globals()[_name] = _by_name(globals()[_name])
del _name, _by_name
)",
           m.attr("__dict__"));
}
