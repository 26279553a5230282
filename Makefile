# Thin wrapper over CMake: the familiar entry points.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CLANG_FORMAT ?= clang-format
CLANG_TIDY ?= clang-tidy
# The install prefix is part of the build tree's configuration (the program
# finds its message catalogs below it): /usr/local unless PREFIX is given.
# PREFIX, and CMAKE_FLAGS (more -D settings for cmake), may be given to any
# target, make install included: they are set in the build tree's cache,
# and the tree is rebuilt as far as they change it.  Without them the tree
# keeps the settings it has.
PREFIX ?=
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory
settings := $(if $(PREFIX),-DCMAKE_INSTALL_PREFIX="$(PREFIX)") $(CMAKE_FLAGS)

.PHONY: all configure check dev fuzz bench clean install uninstall pot \
        update-po package static static-check format format-check tidy

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Configures the build tree when it has not been yet or when settings are
# given; cmake keeps them in the tree's cache.
configure:
ifneq ($(strip $(settings)),)
	cmake -S . -B $(BUILD) $(settings)
else
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD)
endif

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

# Installs under the prefix; DESTDIR stages the whole tree under a folder.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Removes what the last install from the build tree wrote (its manifest),
# under the same DESTDIR, and the directories it made; the tree is neither
# configured nor built for it.
uninstall:
	DESTDIR="$(DESTDIR)" cmake -DBUILD_DIR=$(BUILD) -P cmake/uninstall.cmake

# The message template from the sources, then merged into the translations.
pot: configure
	cmake --build $(BUILD) --target pot

update-po: configure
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
# It needs debhelper and dpkg-dev, beside what the README's set-up installs:
# without them it says so and stops.
package_needs := debhelper dpkg-dev

package:
	@missing=; \
	for p in $(package_needs); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | \
	    grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "make package needs the Debian packages$$missing:" \
	       "apt-get install$$missing" >&2; \
	  exit 1; \
	fi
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
static-configure = cmake -S . -B $(STATIC_BUILD) -DRUNCAP_STATIC=ON \
	-DRUNCAP_BENCH=OFF $(settings) >/dev/null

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

tidy: configure
	printf '%s\n' lib/*.cpp src/*.cpp | \
	  xargs -P $(JOBS) -n 1 $(CLANG_TIDY) -p $(BUILD) --quiet 2>/dev/null

clean:
	rm -rf $(BUILD) build-dev build-fuzz build-clang $(STATIC_BUILD) $(debian_outputs)
