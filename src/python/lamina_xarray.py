"""The xarray backend of the lamina module: a cube (.qub) as an xarray Dataset.

    xarray.open_dataset("cube.qub")                    # the engine is guessed from the name
    xarray.open_dataset("cube.qub", engine="lamina", calib=..., scale=1.0, until="solar")

The label is read when the dataset is opened (lamina.read_label, no byte of
the core); the cube is calibrated (lamina.calibrate) on the first access to
`value`, `quality` or a stage's variable, once for all. xarray finds the backend through the
entry point `lamina` of the group `xarray.backends`, which the dist-info
folder installed beside the module declares.
"""

import collections
import os
import threading
import uuid
import weakref

import numpy as np
from xarray import Dataset, Variable
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

import lamina

VIS_BANDS = 96  # bands 0 to 95 are the visible channel's, the rest the infrared's

# The quality flags as CF's flag_values and flag_meanings: each sample
# carries exactly one of them.
QUALITY_FLAGS = (("valid", lamina.QUALITY_VALID), ("clipped", lamina.QUALITY_CLIPPED),
                 ("null", lamina.QUALITY_NULL), ("low_saturation", lamina.QUALITY_LOW_SATURATION),
                 ("high_saturation", lamina.QUALITY_HIGH_SATURATION), ("missing", lamina.QUALITY_MISSING))

# What the datasets of this process share, so that what is pickled piece by
# piece (as Dask sends the opening of a cube, and then a dataset's arrays,
# to its workers) comes together again where it lands:
#   - a cube's calibration, which `value` and `quality` share, by a key made
#     at open; weak, it goes with the cube's last array;
#   - the lamina.Calibration of the datasets, by its identity (the same in
#     its pickled copies), whose files each worker then reads once for all
#     the cubes it is given rather than once a cube; the last few stay, as
#     a worker's next task may need them again.
_LOCK = threading.Lock()
_CUBES = weakref.WeakValueDictionary()
_CALIBRATIONS = collections.OrderedDict()  # identity -> Calibration, the latest last
_CALIBRATIONS_KEPT = 2


def _cube_calibration(key, path, calib, scale, until, swath):
    """The calibration of that key in this process, made when none is."""
    with _LOCK:
        found = _CUBES.get(key)
        if found is None:
            found = _CubeCalibration(key, path, calib, scale, until, swath)
            _CUBES[key] = found
        return found


def _shared(calib):
    """The Calibration of this process that has calib's identity: calib itself
    when none has."""
    with _LOCK:
        found = _CALIBRATIONS.setdefault(calib.identity, calib)
        _CALIBRATIONS.move_to_end(calib.identity)
        while len(_CALIBRATIONS) > _CALIBRATIONS_KEPT:
            _CALIBRATIONS.popitem(last=False)
        return found


class _CubeCalibration:
    """One cube's lamina.calibrate, run on first use and kept. It pickles as
    its settings: it is run again where it lands, unless a copy is there."""

    def __init__(self, key, path, calib, scale, until, swath):
        self.key, self.path, self.calib, self.scale, self.until = key, path, calib, scale, until
        self.swath = swath  # the label's place of the swath at open, which the coordinates hold
        self._lock = threading.Lock()
        self._result = None

    def result(self):
        with self._lock:
            if self._result is None:
                result = lamina.calibrate(self.path, calib=_shared(self.calib), scale=self.scale,
                                          until=self.until)
                # A file written again since the dataset was opened may hold
                # another swath: its values would not fit the coordinates.
                if _swath(result.label) != self.swath:
                    width, height, sample, line = _swath(result.label)
                    raise ValueError(f"{self.path}: the cube changed after it was opened (its swath is now "
                                     f"{width} x {height} at sample {sample}, line {line}): open it again")
                self._result = result
            return self._result

    def stages(self):
        """Per stage in chain order, as the record gives them: its outcome, the
        file it read or tried, and that file's SHA-256 digest ("" for none)."""
        calib = _shared(self.calib)
        rows = {"outcome": [], "file": [], "sha256": []}
        for stage in self.result().stages:
            digest = calib.sha256(stage["file"]) if stage["file"] and stage["outcome"] != "file not opened" else None
            rows["outcome"].append(stage["outcome"])
            rows["file"].append(stage["file"] or "")
            rows["sha256"].append(digest or "")
        return rows

    def __reduce__(self):
        return _cube_calibration, (self.key, self.path, self.calib, self.scale, self.until, self.swath)


class LaminaArray(BackendArray):
    """`values` or `quality` of a cube's calibration, or what it says of a
    stage (`stage_outcome`, `stage_file`, `stage_sha256`), read on first
    access."""

    def __init__(self, calibration, field, shape, dtype):
        self.calibration = calibration
        self.field = field
        self.shape = shape
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._get)

    def _get(self, key):
        # An empty selection needs no values: Dask takes one of each array
        # it wraps (its meta) when the dataset is opened with chunks.
        selected = np.broadcast_to(np.zeros((), self.dtype), self.shape)[key]
        if selected.size == 0:
            return np.array(selected)
        if self.field.startswith("stage_"):
            return np.array(self.calibration.stages()[self.field[len("stage_"):]], object)[key]
        return np.asarray(getattr(self.calibration.result(), self.field)[key])


def _swath(label):
    """The swath's width, height and first frame sample and line."""
    return label["swath_width"], label["swath_height"], label["x_offset"], label["z_offset"]


def _attributes(label, calib, scale, until):
    """The dataset's attributes, as netCDF keeps them (texts and numbers): the
    label's values where it gives one, the label's own value beside one that
    reads otherwise (raw_background_mode_vis "N/A"), and the calibration."""
    attrs = {}
    raw = label["raw"]
    for key, value in label.items():
        if key in ("raw", "band_bin_center") or value is None:
            continue
        attrs[key] = value
        if raw.get(key) is not None and raw[key] != value:
            attrs["raw_" + key] = raw[key]
    for key, value in raw.items():
        if label.get(key) is None and value is not None:
            attrs["raw_" + key] = value
    attrs["lamina_version"] = lamina.__version__
    attrs["calibration_folder"] = calib.folder
    attrs["calibration_scale"] = float(scale)
    attrs["calibration_until"] = until
    return attrs


def _scalar_coordinates(label):
    coords = {}
    if label.get("start_time"):
        try:
            coords["time"] = Variable((), np.datetime64(label["start_time"], "ns"),
                                      {"long_name": "start time of the observation"})
        except ValueError:  # a time the label writes in no form numpy reads: left out
            pass
    for name, key, long_name in (("target", "target_name", "target"),
                                 ("observation_id", "observation_id", "observation identifier")):
        if label.get(key) is not None:
            coords[name] = Variable((), label[key], {"long_name": long_name})
    return coords


def open_cube(path, *, calib=None, scale=1.0, until="solar", drop_variables=None):
    """A cube as a Dataset, its values calibrated on first access."""
    # Absolute, for workers of another folder.
    path = os.path.abspath(os.fspath(path))
    label = lamina.read_label(path)
    if not isinstance(calib, lamina.Calibration):
        calib = lamina.Calibration(None if calib is None else os.path.abspath(os.fspath(calib)))
    # Arguments lamina.calibrate would refuse, refused now rather than at the first access.
    if until not in lamina.STAGES:
        raise ValueError(f"until must be a stage of the chain ({', '.join(lamina.STAGES)}), not {until!r}")
    scale = float(scale)
    if not (np.isfinite(scale) and scale > 0):
        raise ValueError(f"scale must be a finite number greater than 0, not {scale!r}")

    width, height = label["swath_width"], label["swath_height"]
    shape = (lamina.WAVELENGTHS.size, height, width)
    dims = ("band", "line", "sample")
    calibration = _cube_calibration(uuid.uuid4().hex, path, _shared(calib), scale, until, _swath(label))

    table = np.array(lamina.WAVELENGTHS)
    centres = label.get("band_bin_center")
    wavelengths = np.array(centres, np.float32) if centres is not None else table
    bands = np.arange(shape[0])
    coords = {
        "band": Variable("band", bands, {"long_name": "band number"}),
        "stage": Variable("stage", np.array(lamina.STAGES), {"long_name": "calibration stage, in chain order"}),
        "line": Variable("line", np.arange(label["z_offset"], label["z_offset"] + height),
                         {"long_name": "frame line, from 1"}),
        "sample": Variable("sample", np.arange(label["x_offset"], label["x_offset"] + width),
                           {"long_name": "frame sample, from 1"}),
        "wavelength": Variable("band", wavelengths, {
            "units": "um", "long_name": "band centre wavelength",
            "source": "label BAND_BIN_CENTER" if centres is not None else "built-in table"}),
        "wavelength_table": Variable("band", table, {
            "units": "um", "long_name": "band centre wavelength of the built-in table (band image names)"}),
        "channel": Variable("band", np.where(bands < VIS_BANDS, "VIS", "IR"), {"long_name": "channel"}),
    }
    coords.update(_scalar_coordinates(label))

    def lazy(field, dtype, dims_shape=shape):
        return indexing.LazilyIndexedArray(LaminaArray(calibration, field, dims_shape, dtype))

    stage_shape = (len(lamina.STAGES),)

    variables = {
        "value": Variable(dims, lazy("values", np.float32), {
            "long_name": "calibrated value" if until == "solar" else f"value after the {until} stage",
            "ancillary_variables": "quality"}),
        "quality": Variable(dims, lazy("quality", np.uint8), {
            "long_name": "quality flag",
            "flag_values": np.array([code for _, code in QUALITY_FLAGS], np.uint8),
            "flag_meanings": " ".join(name for name, _ in QUALITY_FLAGS)}),
        # What the calibration did, known once it ran: variables, not
        # attributes, so that opening stays free of it.
        "stage_outcome": Variable("stage", lazy("stage_outcome", object, stage_shape),
                                  {"long_name": "outcome of the calibration stage"}),
        "stage_file": Variable("stage", lazy("stage_file", object, stage_shape),
                               {"long_name": "calibration file the stage read or tried"}),
        "stage_sha256": Variable("stage", lazy("stage_sha256", object, stage_shape),
                                 {"long_name": "SHA-256 digest of the stage's calibration file"}),
    }
    dropped = set([drop_variables] if isinstance(drop_variables, str) else drop_variables or ())
    variables = {name: v for name, v in variables.items() if name not in dropped}
    coords = {name: v for name, v in coords.items() if name not in dropped}
    return Dataset(variables, coords=coords, attrs=_attributes(label, calib, scale, until))


class LaminaBackendEntrypoint(BackendEntrypoint):
    """Spectral image cubes (.qub) calibrated by lamina, on first access."""

    description = "Spectral image cubes (.qub), calibrated by lamina on first access"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "calib", "scale", "until")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, calib=None, scale=1.0, until="solar"):
        return open_cube(filename_or_obj, calib=calib, scale=scale, until=until, drop_variables=drop_variables)

    def guess_can_open(self, filename_or_obj):
        try:
            _, extension = os.path.splitext(os.fsdecode(filename_or_obj))
        except TypeError:
            return False
        return extension.lower() == ".qub"
