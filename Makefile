# Quick start:  make demo   (build, generate a sample cube, convert it)
#               make test   (build, run the whole test suite)
BUILD_DIR ?= build
DEMO_DIR := $(BUILD_DIR)/demo
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build demo test clean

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

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
