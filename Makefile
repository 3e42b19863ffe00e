# Front door of the project. `make run` and `make test` work on a fresh
# Debian 12 machine: they install the Debian packages that are missing first.

BUILD      ?= build
BUILD_TYPE ?= Release
PYTHON     ?= /usr/bin/python3
CMAKE_ARGS ?=

# Everything the build, the tests and the benchmarks need from Debian.
DEB_PACKAGES := g++ clang cmake ninja-build pkg-config make \
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev \
  pybind11-dev python3-dev python3-pytest python3-jinja2 ruby ruby-liquid \
  valgrind libclang-rt-14-dev

.PHONY: all deps configure build test run bench install clean fuzz test-sanitize

all: build

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p 2>/dev/null | grep -q '^Status: install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure

run: build
	@$(BUILD)/cli/tessil demo

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

install: build
	@cmake --install $(BUILD)

clean:
	@rm -rf $(BUILD)

# libFuzzer targets (clang, ASan + UBSan), each run FUZZ_SECONDS on a scratch
# copy of its seed corpus; crashes land in $(FUZZ_BUILD)/artifacts.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := filter jinja liquid render vision
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSIL_FUZZ=ON \
	  -DTESSIL_BUILD_TESTS=OFF -DTESSIL_BUILD_BENCH=OFF -DTESSIL_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@mkdir -p $(FUZZ_BUILD)/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  rm -rf $(FUZZ_BUILD)/corpus/$$t && mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  cp fuzz/corpus/$$t/* $(FUZZ_BUILD)/corpus/$$t/ && \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS)s" && \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -timeout=10 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$t 2>&1 | grep -E '^(stat::|==|#[0-9]+ +DONE)|ERROR|SUMMARY' || exit 1; \
	done

# The C++ and C test suites built with AddressSanitizer and UBSan.
SAN_BUILD ?= build-sanitize
test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIL_SANITIZE=ON \
	  -DTESSIL_BUILD_BENCH=OFF -DTESSIL_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(SAN_BUILD)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure
