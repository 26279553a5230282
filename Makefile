# Thin wrapper over CMake: the familiar entry points.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CLANG_FORMAT ?= clang-format
CLANG_TIDY ?= clang-tidy
# The install prefix, fixed when the build tree is configured: the program
# finds its message catalogs below it.  Give it to any target, make install
# included; a PREFIX or CMAKE_FLAGS other than the build tree's reconfigures
# the tree from a fresh cache.
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all check dev fuzz bench clean install uninstall pot update-po package \
        reconfigure static static-check format format-check tidy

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

# Every test of the build tree $(1); then each skipped test with the reason
# it gave.
run-tests = ctest --test-dir $(1) --output-on-failure -j $(JOBS) \
	      --output-junit test-results.xml; \
	status=$$?; \
	cmake -DRESULTS=$(1)/test-results.xml -P tests/report_skipped.cmake; \
	exit $$status

check: all
	$(call run-tests,$(BUILD))

# The development build (build-dev: g++, -Werror, AddressSanitizer and
# UndefinedBehaviorSanitizer) and every test on it.
dev:
	cmake --preset dev
	cmake --build build-dev -j $(JOBS)
	$(call run-tests,build-dev)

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

# What debian/rules binary leaves in the tree.  make package removes it
# itself rather than through debian/rules clean, whose dh_clean would also
# delete editor backups and *.orig files anywhere in the working tree.
debian_outputs := build-deb debian/runcap debian/.debhelper debian/files \
                  debian/*.substvars debian/debhelper-build-stamp \
                  debian/*.debhelper.log

# The Debian package, built from scratch by debhelper from debian/ (build
# tree build-deb) as $(BUILD)/runcap_VERSION_ARCH.deb.  Its file dates are
# the date of the last commit, so that two builds of a commit are identical.
package:
	mkdir -p $(BUILD)
	if [ -z "$${SOURCE_DATE_EPOCH-}" ] && \
	   date=$$(git log -1 --format=%ct 2>/dev/null); then \
	  export SOURCE_DATE_EPOCH=$$date; \
	fi; \
	rm -rf $(debian_outputs); \
	DEB_RULES_REQUIRES_ROOT=no RUNCAP_DEB_DIR="$(abspath $(BUILD))" \
	    debian/rules binary

bench: all
	sh bench/run.sh $(BUILD)

# build-static/runcap, linked statically against the C library (for
# containers without one); static-check runs the process-level tests on it.
# The tree is configured on every call, so that it follows PREFIX and
# CMAKE_FLAGS as the main one does.
STATIC_BUILD = build-static
static-configure = cmake -S . -B $(STATIC_BUILD) -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DRUNCAP_STATIC=ON -DRUNCAP_BENCH=OFF \
	$(CMAKE_FLAGS) >/dev/null

static:
	$(static-configure)
	cmake --build $(STATIC_BUILD) -j $(JOBS) --target runcap

static-check:
	$(static-configure)
	cmake --build $(STATIC_BUILD) -j $(JOBS)
	ctest --test-dir $(STATIC_BUILD) --output-on-failure -j $(JOBS) -L cli

# The C and C++ sources, formatted with .clang-format (format-check only
# says whether they are), and the product code checked by .clang-tidy.
sources := $(shell find lib src tests bench -name '*.c' -o -name '*.cpp' \
                        -o -name '*.h')

format:
	@echo "$(CLANG_FORMAT) -i (the C and C++ sources)"
	@$(CLANG_FORMAT) -i $(sources)

format-check:
	@echo "$(CLANG_FORMAT) --dry-run -Werror (the C and C++ sources)"
	@$(CLANG_FORMAT) --dry-run -Werror $(sources)

tidy: $(BUILD)/CMakeCache.txt
	printf '%s\n' lib/*.cpp src/*.cpp | \
	  xargs -P $(JOBS) -n 1 $(CLANG_TIDY) -p $(BUILD) --quiet 2>/dev/null

clean:
	rm -rf $(BUILD) build-dev build-fuzz build-clang $(STATIC_BUILD) $(debian_outputs)
