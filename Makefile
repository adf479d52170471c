# The front door: each target installs what it needs, then drives CMake through its presets.
# Run `make help` for the list.
# SPDX-License-Identifier: MIT

JOBS ?= $(shell nproc)
FILE ?= share/welcome.txt
PREFIX ?= /usr/local
# The Maintainer field and changelog name of the Debian package: whoever builds a package to
# hand on sets their own. Empty: debian/control's, the placeholder nib authors <nib@example.org>.
NIB_MAINTAINER ?=
DEPS := scripts/install-deps
CONFIGURE := scripts/configure

.PHONY: help run build check test bench fuzz fuzz-merge memcheck install uninstall \
	package dist distcheck lint format format-check clean

help:
	@echo "make run [FILE=path]   build and open a file (the welcome text by default)"
	@echo "make build             build the program alone, in build/release"
	@echo "make check             the unit, end-to-end, reliability and docs tests of a debug build"
	@echo "make test              every check, stage by stage, with a summary at the end; each"
	@echo "                       stage is a target of its own:"
	@echo $(TEST_STAGES) | fold -s -w 56 | sed 's/^/                         /; s/ *$$//'
	@echo "make bench             benchmarks against other editors"
	@echo "make fuzz              run each fuzz target (FUZZ_SECONDS, 60 by default)"
	@echo "make fuzz-merge        minimise the kept corpora and what make fuzz found into fuzz/corpus/"
	@echo "make memcheck          the end-to-end suite under valgrind"
	@echo "make install           install under PREFIX (DESTDIR honoured); make uninstall"
	@echo "make package           build and check the Debian package in build/deb/ (lintian included)"
	@echo "make dist              the source tarball build/nib-VERSION.tar.gz, of the committed tree"
	@echo "make distcheck         make package and make dist, then build, test, package, install"
	@echo "                       and uninstall the tarball in a scratch folder"
	@echo "make lint / format     clang-tidy / clang-format; make format-check"
	@echo "make clean             remove build/, every build tree"
	@echo "make help              this list"

# `make build` builds the release tree, which holds the program alone; `make run` and `make
# install` name the one target they need.
BUILD_TARGETS ?=

build:
	@$(DEPS) build
	@$(CONFIGURE) release
	cmake --build --preset release -j $(JOBS) $(addprefix --target ,$(BUILD_TARGETS))

run: BUILD_TARGETS = nib
run: build
	./build/release/nib open "$(FILE)"

# Every check, one stage after the other: an optimised build of everything with warnings as
# errors (the optimiser finds warnings the debug build does not), every suite in a debug build
# and again with AddressSanitizer and UndefinedBehaviorSanitizer, the end-to-end suites under
# valgrind, a short run of each fuzz target on its seeds, nib in real terminals (kitty and
# xterm on a virtual X display; glyph widths there and in foot, VTE and tmux), the release
# build with the test
# libraries hidden, the format check, and the release checks (licence lines, manual page,
# completion, changelog, the Debian package and the source tarball). A failed stage does not
# stop the others; the last line counts them, passed and failed.
TEST_STAGES := test-warnings-build test-debug test-sanitize test-memcheck test-fuzz \
	test-real-terminals test-bare-release test-format test-release-checks
.PHONY: $(TEST_STAGES)
# The end-to-end tests mostly wait on the terminal, so ctest runs more of them than cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) < 8 ? 8 : $(JOBS) )))

# Each target that runs ctest leaves its results in TEST_RESULTS/TARGET.xml (JUnit), from which
# scripts/test-results counts the tests and names each skip with its reason.
TEST_RESULTS := $(CURDIR)/build/test-results
# Whole outputs: a process of many cases (the real terminals') names its skips near its end.
JUNIT = --output-junit $(TEST_RESULTS)/$@.xml --test-output-size-passed 1048576 \
	--test-output-size-failed 1048576
results_dir = @mkdir -p $(TEST_RESULTS) && rm -f $(TEST_RESULTS)/$@.xml

# The light check: what needs no tool beyond the build packages, GoogleTest and libvterm.
check:
	@$(DEPS) build check
	@$(CONFIGURE) debug
	cmake --build --preset debug -j $(JOBS)
	$(results_dir)
	@echo "ctest --preset debug -j $(TEST_JOBS) -L 'unit|e2e|reliability|docs'"
	@status=0; ctest --preset debug -j $(TEST_JOBS) -L 'unit|e2e|reliability|docs' $(JUNIT) || \
		status=$$?; echo; scripts/test-results check=$(TEST_RESULTS)/$@.xml; exit $$status

test:
	@$(DEPS) build check test fuzz memcheck release
	@NIB_TEST_RESULTS=$(TEST_RESULTS) scripts/stages "$(MAKE) --no-print-directory" $(TEST_STAGES)

test-warnings-build:
	@$(CONFIGURE) warnings
	cmake --build --preset warnings -j $(JOBS)

test-debug:
	@$(CONFIGURE) debug
	cmake --build --preset debug -j $(JOBS)
	$(results_dir)
	ctest --preset debug -j $(TEST_JOBS) -LE 'release|realterm' $(JUNIT)

test-sanitize:
	@$(CONFIGURE) sanitize
	cmake --build --preset sanitize -j $(JOBS)
	$(results_dir)
	ctest --preset sanitize -j $(TEST_JOBS) -LE release $(JUNIT)

test-memcheck:
	$(results_dir)
	MEMCHECK_BUILD_DIR=build/debug MEMCHECK_JUNIT=$(TEST_RESULTS)/$@.xml scripts/memcheck

test-fuzz:
	FUZZ_BUILD_DIR=build/fuzz scripts/fuzz --quick

test-real-terminals:
	@$(CONFIGURE) debug
	cmake --build --preset debug -j $(JOBS)
	$(results_dir)
	ctest --preset debug -L realterm $(JUNIT)

test-bare-release:
	scripts/check-bare-build build/bare-release $(JOBS)

test-format: format-check

test-release-checks:
	@$(CONFIGURE) debug
	$(results_dir)
	ctest --preset debug -j $(TEST_JOBS) -L release $(JUNIT)

clean:
	rm -rf build

# Release: install, package, lint and format. What `make install` put in place, and the
# directories it made, are what `make uninstall` removes.
RELEASE_DIR := build/release
SOURCE_DIRS := src tests bench fuzz
FORMAT_FILES = $(wildcard $(addsuffix /*.cpp,$(SOURCE_DIRS)) $(addsuffix /*.h,$(SOURCE_DIRS)))

install: BUILD_TARGETS = nib
install: build
	@DESTDIR="$(DESTDIR)" scripts/install $(RELEASE_DIR) "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall $(RELEASE_DIR)

package:
	@$(DEPS) build package
	@scripts/package build/deb "$(NIB_MAINTAINER)"

# The source tarball of the committed tree; distcheck checks it, builds it and runs its unit
# tests, builds it the Debian way (dpkg-source -b, dpkg-buildpackage) and packages it (each
# package must be the one built from this tree, byte for byte, when the tree has no
# uncommitted change), installs it into a scratch folder and uninstalls it.
dist:
	@$(DEPS) dist
	@scripts/dist build

distcheck: package
	@$(DEPS) build test release
	@tarball=$$(scripts/dist build) && echo "$$tarball" && \
		scripts/distcheck "$$tarball" $(JOBS) \
		"build/deb/nib_$$(scripts/version)_$$(dpkg --print-architecture).deb"

# clang-tidy needs only the compile database, so a configured (unbuilt) tree of its own.
lint:
	@$(DEPS) build release
	@$(CONFIGURE) debug -B build/lint -DNIB_TESTS=OFF
	scripts/lint build/lint $(JOBS)

format:
	@$(DEPS) test
	clang-format -i $(FORMAT_FILES)

format-check:
	@$(DEPS) test
	@clang-format --dry-run --Werror $(FORMAT_FILES) && \
		echo "format-check: $(words $(FORMAT_FILES)) files formatted"

# Fuzzing and memory checking: each has its own build directory (build/fuzz, build/memcheck).
FUZZ_SECONDS ?= 60

fuzz:
	@$(DEPS) build fuzz
	FUZZ_SECONDS="$(FUZZ_SECONDS)" scripts/fuzz

fuzz-merge:
	@$(DEPS) build fuzz
	scripts/fuzz --merge

memcheck:
	@$(DEPS) build test memcheck
	scripts/memcheck

# BENCH_SIZES, BENCH_EDITORS, BENCH_RUNS and the rest pass through to scripts/bench.
bench:
	@$(DEPS) build bench
	@$(CONFIGURE) bench
	cmake --build --preset bench -j $(JOBS)
	BENCH_BUILD=build/bench scripts/bench
