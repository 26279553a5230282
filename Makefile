# Thin wrapper over CMake: the familiar entry points.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=

.PHONY: all check fuzz bench clean install uninstall pot update-po package \
        static static-check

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

# PREFIX (given to make install) replaces the configured install prefix;
# DESTDIR stages the whole tree, message catalogs included, under a folder.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

uninstall: $(BUILD)/CMakeCache.txt
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# The message template from the sources, then merged into the translations.
pot: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target pot

update-po: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target update-po

# The Debian package, $(BUILD)/runcap_VERSION_ARCH.deb.
package: all
	cmake --build $(BUILD) --target package

bench: all
	sh bench/run.sh $(BUILD)

# build-static/runcap, linked statically against the C library (for
# containers without one); static-check runs the process-level tests on it.
STATIC_BUILD = build-static
$(STATIC_BUILD)/CMakeCache.txt:
	cmake -S . -B $(STATIC_BUILD) -DCMAKE_BUILD_TYPE=Release -DRUNCAP_STATIC=ON \
	      -DRUNCAP_BENCH=OFF $(CMAKE_FLAGS)

static: $(STATIC_BUILD)/CMakeCache.txt
	cmake --build $(STATIC_BUILD) -j $(JOBS) --target runcap

static-check: $(STATIC_BUILD)/CMakeCache.txt
	cmake --build $(STATIC_BUILD) -j $(JOBS)
	ctest --test-dir $(STATIC_BUILD) --output-on-failure -j $(JOBS) -L cli

clean:
	rm -rf $(BUILD) build-dev build-fuzz $(STATIC_BUILD)
