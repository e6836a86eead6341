# Quick start:  make demo   (build, generate a sample cube, convert it)
#               make test   (build, run the whole test suite)
BUILD_DIR ?= build
DEMO_DIR := $(BUILD_DIR)/demo
JOBS := $(shell nproc 2>/dev/null || echo 2)

FUZZ_SECONDS ?= 60
WINDOWS_DIR ?= build-windows

.PHONY: all deps configure build demo test lint fits-check package package-test cluster-test fuzz memcheck \
	windows windows-test clean

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

# The calibration directory goes beside the built lamina, where it looks for it.
demo: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target lamina lamina-sample
	mkdir -p $(DEMO_DIR)/images
	$(BUILD_DIR)/lamina-sample --calib $(BUILD_DIR)/calib $(DEMO_DIR)/sample.qub
	$(BUILD_DIR)/lamina $(DEMO_DIR)/sample.qub 1.0 $(DEMO_DIR)/images
	@echo
	@echo "The 352 band images are in $(DEMO_DIR)/images/"

# The gallery's test opens it in a real browser.
test: build
	@sh tools/install-deps.sh browser
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

# The layer order of the includes, and the clang-format style.
lint:
	@sh tools/install-deps.sh lint
	sh tools/check-layers.sh
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

# The Debian packages $(BUILD_DIR)/lamina_<version>_<arch>.deb and
# python3-lamina_<version>_<arch>.deb (the Python module): help2man makes
# the man pages, dpkg-shlibdeps the dependencies on the shared libraries.
package:
	@sh tools/install-deps.sh package
	$(MAKE) build
	cmake --build $(BUILD_DIR) --target package

# Installs both packages, runs the installed programs from PATH and the
# module from /usr/bin/python3, removes them.
package-test: package
	bash tools/package-test.sh $(BUILD_DIR)

# A one-node Slurm cluster on this machine runs the job-array recipe of
# docs/cluster.md; GNU parallel runs its recipe on this machine.
cluster-test: build
	@sh tools/install-deps.sh cluster
	bash tools/cluster-test.sh $(BUILD_DIR)

# A reader's check of lamina-batch's FITS files with astropy.
fits-check: build
	@sh tools/install-deps.sh fits-check
	tools/check-fits.py $(BUILD_DIR)

# Each fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=3600 for a long run).
fuzz:
	@sh tools/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAMINA_FUZZ=ON \
		-DBUILD_TESTING=OFF -DLAMINA_BENCHMARKS=OFF
	cmake --build build-fuzz --parallel $(JOBS) --target fuzz_cube_reader fuzz_convert fuzz_calibration fuzz_record
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# One whole conversion under valgrind, every calibration stage active: no
# invalid access, no leak.
memcheck: demo
	@sh tools/install-deps.sh memcheck
	$(BUILD_DIR)/lamina-sample --vis-dark $(DEMO_DIR)/memcheck.qub
	valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
		$(BUILD_DIR)/lamina $(DEMO_DIR)/memcheck.qub 1.0 $(DEMO_DIR)/images > /dev/null

# The programs and the suite for 64-bit Windows, cross-built with MinGW-w64
# against zlib, libpng, libdeflate (and CFITSIO) built from Debian's source
# packages into $(WINDOWS_DIR)/deps once, and GoogleTest from /usr/src.
windows:
	@sh tools/install-deps.sh windows
	sh tools/windows/build-deps.sh $(WINDOWS_DIR)/deps
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=tools/windows/mingw-w64.cmake \
		-DLAMINA_WINDOWS_DEPS=$(abspath $(WINDOWS_DIR))/deps/prefix -DCMAKE_BUILD_TYPE=Release -DLAMINA_BENCHMARKS=OFF
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

# The suite under Wine; the demo cube and a HI-RES cube converted by
# lamina.exe and lamina-batch.exe byte for byte as by the native programs;
# Ctrl-C on lamina-batch.exe. The demo builds the native lamina and
# lamina-sample; the comparison also needs the native lamina-batch.
windows-test: windows demo
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target lamina-batch
	bash tools/windows/windows-test.sh $(WINDOWS_DIR) $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-sanitize $(WINDOWS_DIR)
