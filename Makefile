# Thin wrapper over CMake: the familiar entry points.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
# The install prefix, fixed when the build tree is configured: the program
# finds its message catalogs below it.  Give it to any target, make install
# included; a PREFIX or CMAKE_FLAGS other than the build tree's reconfigures
# the tree from a fresh cache.
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all check fuzz bench clean install uninstall pot update-po package \
        reconfigure

# The settings of this make run, and the file that keeps those the build
# tree was last configured with.
settings := PREFIX=$(PREFIX) CMAKE_FLAGS=$(CMAKE_FLAGS)
settings_file := $(BUILD)/make-settings.txt

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

ifneq ($(settings),$(file <$(settings_file)))
$(BUILD)/CMakeCache.txt: reconfigure
endif
reconfigure:

$(BUILD)/CMakeCache.txt: export RUNCAP_MAKE_SETTINGS = $(settings)
$(BUILD)/CMakeCache.txt:
	rm -f $(settings_file)
	cmake -S . -B $(BUILD) --fresh -DCMAKE_BUILD_TYPE=Release \
	      -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS)
	printf '%s\n' "$$RUNCAP_MAKE_SETTINGS" > $(settings_file)

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Each libFuzzer target runs for FUZZ_SECONDS from its saved corpus.
fuzz:
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS)
	sh tests/fuzz/run_fuzzers.sh build-fuzz/tests/fuzz $(FUZZ_SECONDS)

# Installs under PREFIX; DESTDIR stages the whole tree under a folder.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

uninstall: $(BUILD)/CMakeCache.txt
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# The message template from the sources, then merged into the translations.
pot: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target pot

update-po: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target update-po

# The Debian package, $(BUILD)/runcap_VERSION_ARCH.deb (made from debian/).
package:
	@echo "make package: not yet built from debian/" >&2; exit 1

bench: all
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-dev build-fuzz
