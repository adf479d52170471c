# The front door: each target installs what it needs, then drives CMake through its presets.
# Run `make help` for the list.

JOBS ?= $(shell nproc)
FILE ?= share/welcome.txt
PREFIX ?= /usr/local
DEPS := scripts/install-deps

.PHONY: help run build test unit-tests sanitize-tests bench fuzz memcheck install uninstall \
	package lint format format-check clean

help:
	@echo "make run [FILE=path]   build and open a file (the welcome text by default)"
	@echo "make test              build and run every test, then again with sanitizers"
	@echo "make bench             benchmarks against other editors"
	@echo "make fuzz              run each fuzz target (FUZZ_SECONDS, 60 by default)"
	@echo "make memcheck          the end-to-end suite under valgrind"
	@echo "make install           install under PREFIX (DESTDIR honoured)"
	@echo "make package           build the Debian package"
	@echo "make lint / format     clang-tidy / clang-format"

build:
	@$(DEPS) build
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	./build/release/nib open "$(FILE)"

test:
	@$(DEPS) build test
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

clean:
	rm -rf build
