# Front door of the build. `make test` and `make demo` set up what a fresh
# machine lacks (scripts/bootstrap.sh), configure, build and run.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test demo bench fuzz clean

all: build

bootstrap:
	@sh scripts/bootstrap.sh

configure: bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	sh scripts/demo.sh $(BUILD)

bench: build
	sh scripts/bench.sh $(BUILD)

fuzz: bootstrap
	sh scripts/fuzz.sh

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
