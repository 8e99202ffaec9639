# make check   installs what is missing, builds, and runs every test
# make bench   builds and runs the benchmarks
# make fuzz    builds the fuzz targets with clang and runs each for FUZZ_SECONDS
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build check bench fuzz clean

all: build

bootstrap:
	./tools/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	./tools/run-benchmarks $(BUILD)

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120

fuzz: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	./tools/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
