# Tarvo: the one entry point for building, testing, measuring and fuzzing.
#   make test            install what is missing, build, run every test (unit, device, e2e, fuzz smoke)
#   make test SANITIZE=1 the same with address and undefined-behaviour sanitizers
#   make bench           build and run the benchmarks (prints figures and bounds)
#   make fuzz            run each fuzz target for FUZZ_SECONDS (default 300)
#   make soak            1000 receipts through the driver while the simulator misbehaves at random, then
#                        500 rounds of killing the driver mid-receipt (each receipt printed exactly once)
#   make demo            simulator + driver with a temporary home, a sample receipt printed
#   make package         the Debian packages tarvo and tarvo-devsim, in $(BUILD)/packages

SANITIZE ?= 0
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 15
SOAK_RECEIPTS ?= 1000
SOAK_ARGS ?=
SOAK_KILL_ROUNDS ?= 500

ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF
else
BUILD ?= build
endif
FUZZ_BUILD ?= build-fuzz

.PHONY: all deps configure build test bench fuzz fuzz-smoke fuzz-build soak demo package clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-smoke

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target benchmarks
	bash bench/run build-bench

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTARVO_FUZZ=ON -DTARVO_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz-smoke: fuzz-build
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

fuzz: fuzz-build
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

soak: build
	python3 tests/soak/fault_soak.py --tarvo $(BUILD)/src/main/tarvo --devsim $(BUILD)/sim/tarvo-devsim \
	  --receipts $(SOAK_RECEIPTS) $(SOAK_ARGS)
	python3 tests/soak/kill_soak.py --tarvo $(BUILD)/src/main/tarvo --devsim $(BUILD)/sim/tarvo-devsim \
	  --rounds $(SOAK_KILL_ROUNDS)

# Only the two programs the demo runs, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarvo tarvo-devsim
	BUILD=$(CURDIR)/$(BUILD) bash scripts/demo

# Only what the packages hold is built; stripped binaries, dependencies from dpkg-shlibdeps.
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarvo tarvo-devsim tarvo_package_files
	cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(BUILD)/packages
	@ls $(CURDIR)/$(BUILD)/packages/*.deb

clean:
	rm -rf build build-asan build-bench $(FUZZ_BUILD)
