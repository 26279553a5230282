# Thin wrapper over CMake: the familiar entry points.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=

.PHONY: all check fuzz bench clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Each libFuzzer target runs for FUZZ_SECONDS from its saved corpus.
fuzz:
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS)
	sh tests/fuzz/run_fuzzers.sh build-fuzz/tests/fuzz $(FUZZ_SECONDS)

bench: all
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-dev build-fuzz
