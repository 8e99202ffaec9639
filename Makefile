# make check   installs what is missing, builds, and runs every test
# make bench   builds and runs the benchmarks
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build check bench clean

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

clean:
	rm -rf $(BUILD)
