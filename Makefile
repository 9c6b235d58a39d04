# Front door of the build. Each target sets up what a fresh machine lacks
# for it (scripts/bootstrap.sh NEEDS), configures, builds and runs: `make`
# (the eight programs and their man pages) and `make demo` need only the
# compiler, `make test` GoogleTest, `make bench` Google Benchmark, `make
# package` the Debian packaging tools.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# A build folder configured for the first time by a target that needs no
# tests builds none; one that exists keeps its options.
FRESH_FLAGS = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKV_TESTS=OFF -DKV_BENCH=OFF)

.PHONY: all bootstrap configure build test test-dos demo bench fuzz package install-check clean

all: build

bootstrap:
	@sh scripts/bootstrap.sh

configure: bootstrap
	cmake -S . -B $(BUILD) $(FRESH_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds with the tests and runs them; the build's own output goes to
# BUILD/test.log.
test:
	@JOBS="$(JOBS)" CMAKE_FLAGS="$(CMAKE_FLAGS)" sh scripts/test.sh $(BUILD)

# The README's DOS importer recipe under DOSBox, which this installs (with
# nasm); in `make test` the same test is skipped when dosbox is missing.
test-dos:
	@sh scripts/bootstrap.sh test
	@sh scripts/bootstrap.sh dos
	cmake -S . -B $(BUILD) -DKV_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && KV_DOS_REQUIRED=1 ctest --output-on-failure --no-tests=error -R '^DosRecipe\.'

demo:
	@JOBS="$(JOBS)" CMAKE_FLAGS="$(CMAKE_FLAGS)" sh scripts/demo.sh $(BUILD)

bench:
	@sh scripts/bootstrap.sh bench
	cmake -S . -B $(BUILD) $(FRESH_FLAGS) -DKV_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	sh scripts/bench.sh $(BUILD)

fuzz:
	sh scripts/fuzz.sh

# The two .deb files in BUILD, checked with lintian: kestrava (the
# programs, their man pages, the documentation and the sample database) and
# libkvengine-dev (the library, its header and its CMake package). One line
# per step; the output goes to BUILD/package.log.
package:
	@JOBS="$(JOBS)" CMAKE_FLAGS="$(CMAKE_FLAGS)" sh scripts/package.sh $(BUILD)

# Installs each package into a scratch folder, checks what each holds, and
# builds a small project against the installed library with
# find_package(kvengine).
install-check:
	@sh scripts/install_check.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# The Windows build: statically linked .exe files cross-compiled with
# mingw-w64 into build-windows/, and the whole test suite run under Wine.
BUILD_WINDOWS ?= build-windows
.PHONY: windows test-windows

windows:
	BUILD_WINDOWS=$(BUILD_WINDOWS) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" sh scripts/windows.sh build

test-windows:
	BUILD=$(BUILD) BUILD_WINDOWS=$(BUILD_WINDOWS) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" sh scripts/windows.sh test
