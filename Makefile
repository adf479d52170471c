# The front door: each target installs what it needs, then drives CMake through its presets.
# Run `make help` for the list.
# SPDX-License-Identifier: MIT

JOBS ?= $(shell nproc)
FILE ?= share/welcome.txt
PREFIX ?= /usr/local
DEPS := scripts/install-deps

.PHONY: help run build test unit-tests sanitize-tests bench fuzz fuzz-merge memcheck install uninstall \
	package dist distcheck lint format format-check clean

help:
	@echo "make run [FILE=path]   build and open a file (the welcome text by default)"
	@echo "make test              build and run every test, then again with sanitizers"
	@echo "make bench             benchmarks against other editors"
	@echo "make fuzz              run each fuzz target (FUZZ_SECONDS, 60 by default)"
	@echo "make fuzz-merge        minimise the kept corpora and what make fuzz found into fuzz/corpus/"
	@echo "make memcheck          the end-to-end suite under valgrind"
	@echo "make install           install under PREFIX (DESTDIR honoured); make uninstall"
	@echo "make package           build and check the Debian package (lintian included)"
	@echo "make dist              the source tarball build/nib-VERSION.tar.gz, of the committed tree"
	@echo "make distcheck         make dist, then build it and run its unit tests in a scratch folder"
	@echo "make lint / format     clang-tidy / clang-format; make format-check"

# `make build` builds everything in the release tree; `make run` only the editor it runs, so
# that a first run compiles no tests.
BUILD_TARGETS ?=

build:
	@$(DEPS) build
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) $(addprefix --target ,$(BUILD_TARGETS))

run: BUILD_TARGETS = nib
run: build
	./build/release/nib open "$(FILE)"

# Every suite in a debug build, again with AddressSanitizer and UndefinedBehaviorSanitizer,
# the end-to-end suites under valgrind, a short run of each fuzz target, and the format check.
# Every build there treats a warning as an error, and an optimised build of everything (which
# GCC warns about more) is compiled, not run, for the same check.
# The end-to-end tests mostly wait on the terminal, so ctest runs more of them than cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) < 8 ? 8 : $(JOBS) )))

test:
	@$(DEPS) build test fuzz memcheck release
	cmake --preset warnings >/dev/null
	cmake --build --preset warnings -j $(JOBS)
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(TEST_JOBS)
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(TEST_JOBS)
	MEMCHECK_BUILD_DIR=build/debug scripts/memcheck
	FUZZ_BUILD_DIR=build/fuzz scripts/fuzz --quick
	@$(MAKE) --no-print-directory format-check

clean:
	rm -rf build

# Release: install, package, lint and format. The release build's install manifest is what
# `make uninstall` removes.
RELEASE_DIR := build/release
SOURCE_DIRS := src tests bench fuzz
FORMAT_FILES = $(wildcard $(addsuffix /*.cpp,$(SOURCE_DIRS)) $(addsuffix /*.h,$(SOURCE_DIRS)))

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

uninstall:
	@test -f $(RELEASE_DIR)/install_manifest.txt || \
		{ echo "make uninstall: nothing was installed from $(RELEASE_DIR)" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
		echo "removing $(DESTDIR)$$file"; rm -f "$(DESTDIR)$$file"; \
		dir=$$(dirname "$(DESTDIR)$$file"); \
		if [ "$${dir##*/}" = nib ] && [ -d "$$dir" ]; then rmdir --ignore-fail-on-non-empty "$$dir"; fi; \
	done < $(RELEASE_DIR)/install_manifest.txt

# NIB_MAINTAINER='Name <address>' sets the package's Maintainer field (kept in the build's cache).
package: build
	@$(DEPS) release
	$(if $(NIB_MAINTAINER),cmake --preset release -DNIB_MAINTAINER="$(NIB_MAINTAINER)" >/dev/null)
	cd $(RELEASE_DIR) && cpack -G DEB
	@version=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(RELEASE_DIR)/CMakeCache.txt); \
	scripts/check-package "$(RELEASE_DIR)/nib_$${version}_$$(dpkg --print-architecture).deb" \
		"$$version"

# The source tarball of the committed tree; distcheck builds it in a scratch folder and runs
# its unit tests.
dist:
	@$(DEPS) release
	@scripts/dist build

distcheck:
	@$(DEPS) build test release
	@tarball=$$(scripts/dist build) && echo "$$tarball" && scripts/distcheck "$$tarball" $(JOBS)

# clang-tidy needs only the compile database, so a configured (unbuilt) tree of its own.
lint:
	@$(DEPS) build release
	cmake --preset debug -B build/lint -DNIB_TESTS=OFF >/dev/null
	scripts/lint build/lint $(JOBS)

format:
	@$(DEPS) test
	clang-format -i $(FORMAT_FILES)

format-check:
	@$(DEPS) test
	clang-format --dry-run --Werror $(FORMAT_FILES)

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
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	BENCH_BUILD=build/bench scripts/bench
