"""lamina.read: the label as a dict, the stored counts and the quality flags,
against a reader of the core written with numpy alone."""

import pickle
import warnings

import numpy as np
import pytest

import lamina
from conftest import BANDS, same_values


def numpy_core(path, label):
    """The swath's samples read from the file's bytes with numpy: signed
    counts (352, h, w), 0 where missing, and which ones are missing."""
    data = np.fromfile(path, np.uint8)
    w, h = label["swath_width"], label["swath_height"]
    suffix = 4 * label["suffix_samples"]
    row = 2 * w + suffix
    line = BANDS * row + suffix * (w + 1) * label["suffix_bands"]
    band, l, s = np.meshgrid(np.arange(BANDS), np.arange(h), np.arange(w), indexing="ij")
    at = (label["qube_record"] - 1) * 512 + l * line + band * row + 2 * s
    present = at + 1 < data.size
    high = data[np.where(present, at, 0)].astype(np.uint16)
    low = data[np.where(present, at + 1, 0)].astype(np.uint16)
    counts = np.where(present, (high << 8 | low).view(np.int16), 0).astype(np.int16)
    return counts, ~present


def expected_flags(counts, missing, label):
    """The reader's rules: missing first, then the label's null, low and high
    saturation values, then any other negative count."""
    flags = np.where(counts < 0, lamina.QUALITY_CLIPPED, lamina.QUALITY_VALID)
    high = np.isin(counts, [label["core_high_repr_saturation"], label["core_high_instr_saturation"]])
    low = np.isin(counts, [label["core_low_repr_saturation"], label["core_low_instr_saturation"]])
    flags = np.where(high, lamina.QUALITY_HIGH_SATURATION, flags)
    flags = np.where(low, lamina.QUALITY_LOW_SATURATION, flags)
    flags = np.where(counts == label["core_null"], lamina.QUALITY_NULL, flags)
    return np.where(missing, lamina.QUALITY_MISSING, flags).astype(np.uint8)


@pytest.mark.parametrize("options", [
    (),
    ("--width", "5", "--height", "3", "--x-offset", "17", "--z-offset", "9", "--suffix", "2,3,0"),
    ("--vis-dark", "--sampling-vis", "HI-RES", "--background-ir", "ZERO_SUB", "--suffix", "0,0,0"),
], ids=["demo", "small-swath", "no-suffix"])
def test_counts_are_the_stored_samples(cubes, options):
    path = cubes("read-" + "-".join(o.strip("-") for o in options) + ".qub", *options)
    cube = lamina.read(path)
    counts, missing = numpy_core(path, cube.label)
    assert cube.complete and not missing.any()
    assert cube.counts.dtype == np.int16 and cube.quality.dtype == np.uint8
    assert cube.counts.shape == cube.quality.shape == counts.shape
    assert np.array_equal(cube.counts, counts)
    assert np.array_equal(cube.quality, expected_flags(counts, missing, cube.label))


def test_every_quality_flag(flagged_cube):
    with pytest.warns(lamina.LaminaWarning, match="ends inside its core"):
        cube = lamina.read(flagged_cube)
    assert not cube.complete
    counts, missing = numpy_core(flagged_cube, cube.label)
    assert missing.any() and not missing.all()
    assert np.array_equal(cube.counts, counts)
    assert not cube.counts[missing].any()
    assert np.array_equal(cube.quality, expected_flags(counts, missing, cube.label))
    flags = set(np.unique(cube.quality).tolist())
    assert {lamina.QUALITY_VALID, lamina.QUALITY_CLIPPED, lamina.QUALITY_NULL, lamina.QUALITY_HIGH_SATURATION,
            lamina.QUALITY_MISSING} <= flags
    # VIS off: no VIS sample is a measurement.
    assert (cube.quality[:96] & lamina.QUALITY_NO_DATA).all()
    # The saturated position (sample 3, line 2, from 1) in IR, where the file
    # still holds it.
    assert cube.quality[96, 1, 2] == lamina.QUALITY_HIGH_SATURATION
    # Not applicable is None, as in the record; the label's own values stay.
    assert cube.label["exposure_vis"] is None and cube.label["sampling_mode_vis"] is None
    assert cube.label["raw"]["exposure_vis"] == -999.0 and cube.label["raw"]["sampling_mode_vis"] == "N/A"


def test_label_is_the_records(cubes, calib, tmp_path):
    """Does the label dict give each field the record gives, by the same rule?"""
    for options in (("--identity", "--target", "N/A"), ("--vis-off", "--identity")):
        path = cubes(f"same{len(options)}.qub", *options)
        record = lamina.convert(path, tmp_path / str(len(options)), calib=calib)
        label = lamina.read(path).label
        for group in ("label", "identity"):
            for key, value in record[group].items():
                assert label[key] == value, (group, key)


def test_label_values(cubes):
    path = cubes("identity.qub", "--identity", "--target", "TITAN", "--start-time", "2009-120T06:12:43.001Z",
                 "--width", "32", "--height", "20", "--x-offset", "17", "--z-offset", "3",
                 "--sampling-ir", "HI-RES", "--exposure-vis", "0.1")
    label = lamina.read(path).label
    assert {key: label[key] for key in ("swath_width", "swath_height", "x_offset", "z_offset")} == {
        "swath_width": 32, "swath_height": 20, "x_offset": 17, "z_offset": 3}
    assert label["sampling_mode_ir"] == "HI-RES"  # without its quotes
    assert label["sampling_mode_vis"] == "NORMAL"
    assert label["exposure_vis"] == 0.1 and label["exposure_ir"] == 160.0
    assert label["target_name"] == "TITAN"
    assert label["start_time"] == "2009-04-30T06:12:43.001"
    assert label["core_null"] == -8192
    assert len(label["band_bin_center"]) == BANDS
    plain = lamina.read(cubes("sample.qub")).label
    assert plain["target_name"] is None and plain["start_time"] is None


def test_results_are_read_only_and_own_their_memory(demo_cube):
    cube = lamina.read(demo_cube)
    counts = cube.counts
    del cube
    assert counts.base is not None  # the capsule that owns the C++ buffer
    assert not counts.flags.writeable
    with pytest.raises(ValueError):
        counts[0, 0, 0] = 1
    assert counts.sum() != 0  # still readable after its Cube is gone


def test_no_warning_for_a_whole_cube(demo_cube):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lamina.read(demo_cube)


def test_read_label_reads_the_label_alone(cubes):
    """Does read_label give read()'s label dict without reading the core: no
    warning for a file whose core is cut away, and the same refusals?"""
    path = cubes("label_only.qub", "--identity", "--target", "TITAN", "--cut-core", "0")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        label = lamina.read_label(path)
    with pytest.warns(UserWarning):
        assert lamina.read(path).label == label
    assert label["target_name"] == "TITAN"


def test_cube_and_calibrated_pickle_whole(demo_cube, calib):
    """Do a Cube and a Calibrated go to another process whole, their arrays
    read-only as before?"""
    cube = lamina.read(demo_cube)
    again = pickle.loads(pickle.dumps(cube))
    assert again.path == cube.path and again.label == cube.label and again.complete == cube.complete
    assert np.array_equal(again.counts, cube.counts) and np.array_equal(again.quality, cube.quality)
    assert not again.counts.flags.writeable
    calibrated = lamina.calibrate(demo_cube, calib=calib)
    copy = pickle.loads(pickle.dumps(calibrated))
    assert same_values(copy.values, calibrated.values) and copy.stages == calibrated.stages
    assert not copy.values.flags.writeable
