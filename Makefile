# make demo: build tessera and the plug-ins, render the example networks into out/.
# make install PREFIX=~/.local: install tessera, the plug-ins, their Args files, the docs and the
# node SDK into PREFIX (relocatable).
# make test: every test: the normal build, then the condition evaluator's fuzz target for a
# bounded time, then the AddressSanitizer and UndefinedBehaviorSanitizer build.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
GENERATOR  ?= Ninja
PREFIX     ?= /usr/local

.PHONY: all deps deps-test build build-demo build-sanitize test test-release test-sanitize fuzz \
  bench demo install clean

all: build

deps:
	@scripts/install-deps.sh

deps-test:
	@scripts/install-deps.sh test

# Only what the demo and an install need: tessera and the plug-ins.
build-demo: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DTESSERA_BENCHMARKS=OFF > /dev/null
	@cmake --build $(BUILD) --target tessera

build: deps-test
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
	  -DTESSERA_BENCHMARKS=ON > /dev/null
	@cmake --build $(BUILD)

build-sanitize: deps-test
	@cmake -S . -B $(SAN_BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTESSERA_SANITIZE=ON -DTESSERA_BENCHMARKS=OFF > /dev/null
	@cmake --build $(SAN_BUILD)

test-release: build
	@ctest --test-dir $(BUILD) --output-on-failure

test-sanitize: build-sanitize
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure

fuzz: deps-test
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: test-release fuzz test-sanitize

bench: build
	@$(BUILD)/bench/tessera_bench

demo: build-demo
	@scripts/demo.sh $(BUILD)

install: build-demo
	@cmake --install $(BUILD) --prefix $(PREFIX)
	@echo "installed: $(PREFIX)/bin/tessera, plug-ins in $(PREFIX)/lib/plugins"

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) out
