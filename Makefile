# make demo: build tessera and the plug-ins, render the example networks into out/.
# make install PREFIX=~/.local: install tessera, the plug-ins, their Args files, the docs and the
# node SDK into PREFIX (relocatable).
# make test: every test in the normal build; the fuzz targets (condition evaluator, network
# reader) for a bounded time each; every test again under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build with reference paths; the runtime's and command's tests
# and threaded runs of the examples under ThreadSanitizer.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
GENERATOR  ?= Ninja
# Tests run side by side, one per core: each is a process of its own with its own scratch folder,
# and most of a test's time is the process starting.
CTEST_JOBS ?= $(shell nproc)
PREFIX     ?= /usr/local

.PHONY: all deps deps-test build build-demo build-sanitize build-tsan test test-release \
  test-sanitize test-tsan fuzz bench demo install clean

all: build

deps:
	@scripts/install-deps.sh

deps-test:
	@scripts/install-deps.sh test

# Only what the demo and an install need: tessera, the plug-ins and the Python module.
build-demo: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DTESSERA_BENCHMARKS=OFF > /dev/null
	@cmake --build $(BUILD) --target tessera _tessera

build: deps-test
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
	  -DTESSERA_BENCHMARKS=ON > /dev/null
	@cmake --build $(BUILD)

# The sanitizer build runs the plain code only (TESSERA_REFERENCE_PATHS, framework/lanes.h): every
# test, the examples' renders against their reference images to the bit among them, then checks
# that the plain code gives what the normal build's fast paths give. The fast paths' own tests call
# them by name, so they still run here under the sanitizers, with the portable lane forms.
build-sanitize: deps-test
	@cmake -S . -B $(SAN_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTESSERA_SANITIZE=ON -DTESSERA_REFERENCE_PATHS=ON -DTESSERA_BENCHMARKS=OFF \
	  -DTESSERA_PYTHON=OFF > /dev/null
	@cmake --build $(SAN_BUILD)

# Without the nodes' own suites, which test-tsan does not run.
build-tsan: deps-test
	@cmake -S . -B $(TSAN_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTESSERA_TSAN=ON -DTESSERA_BENCHMARKS=OFF -DTESSERA_PYTHON=OFF \
	  -DTESSERA_NODE_TESTS=OFF > /dev/null
	@cmake --build $(TSAN_BUILD)

test-release: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

# OpenImageIO 2.4 deletes its TextureSystem through a pointer of another static type (sized
# delete), which AddressSanitizer reports as a new-delete size mismatch inside the library and
# which leaves the block it was made in: that one check is off, and that one block is suppressed
# (tests/lsan.supp). Every other check, leaks included, stays on.
# Now and then LeakSanitizer's own tracer crashes at exit, after a test has passed ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error"; a fault of the sanitizer runtime,
# google/sanitizers#1353): a test that fails is run once more, its first failure still printed,
# and fails the run only if it fails again.
test-sanitize: build-sanitize
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(CTEST_JOBS) --repeat until-pass:2

# The runtime's and the command's tests, and every example on many threads, under ThreadSanitizer.
# The suites as words joined by |: a line continuation inside the pattern would put a space
# into it, and the suite after it would never run.
TSAN_SUITES = BatchMemory Cancel EvalParam LayerFailure LayerMemory Memoisation Messages Network \
  OverrideContext PrimVars RenderState RunnerRuns ShadeFunctions Threads ThreadedExamples Transform Cli
empty :=
space := $(empty) $(empty)
TSAN_TESTS = ^($(subst $(space),|,$(strip $(TSAN_SUITES))))\.
# Except the chain of 10,000 nodes: its evaluation is deeper than the 65,536 frames
# ThreadSanitizer's stack store holds (a limit of the tool; the other builds run it).
TSAN_EXCLUDED = ^Cli\.NetworkDepthIsBoundedAndTheBoundRenders$$
test-tsan: build-tsan
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(CTEST_JOBS) -R '$(TSAN_TESTS)' \
	  -E '$(TSAN_EXCLUDED)'

fuzz: deps-test
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: test-release fuzz test-sanitize test-tsan

bench: build
	@$(BUILD)/bench/tessera_bench

demo: build-demo
	@scripts/demo.sh $(BUILD)

install: build-demo
	@cmake --install $(BUILD) --prefix $(PREFIX)
	@echo "installed: $(PREFIX)/bin/tessera, plug-ins in $(PREFIX)/lib/plugins"

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) out
