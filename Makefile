# make check        installs what is missing, builds, and runs every test
# make check-asan   the same in build-asan/ with ASan and UBSan
# make check-tsan   the same in build-tsan/ with ThreadSanitizer
# make sample       builds, then builds the sample distribution into $(BUILD)/sample/out
# make install      installs into PREFIX (default /usr/local)
# make bench        builds and runs the benchmarks
# make fuzz         builds the fuzz targets with clang and runs each for FUZZ_SECONDS
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# The sanitizers' settings for every program of the sanitizer build, the
# tools that run during the build included. libmsi and GLib keep some of
# their allocations until the process ends: tools/lsan.supp.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1

# ThreadSanitizer: any report fails the program that made it. libmsi and
# GLib are not instrumented: what they do through the interceptors is not
# watched, and the few reports wholly inside them are suppressed
# (tools/tsan.supp).
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0

.PHONY: all bootstrap configure build check check-asan check-tsan sample install bench fuzz clean

all: build

bootstrap:
	./tools/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Tests that deliberately raise processor faults are left out: ASan owns SIGSEGV.
check-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_SANITIZE=ON
	$(SANITIZER_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE processor-faults

# Processor faults are left out here too: TSan also owns SIGSEGV.
check-tsan: bootstrap
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_SANITIZE=thread
	$(TSAN_ENV) cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE processor-faults

# The system's main job on the data in sample/.
sample: build
	./sample/run $(BUILD) $(BUILD)/sample

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
