# Front door of the project. `make run` and `make test` work on a fresh
# Debian 12 machine: they install the Debian packages that are missing first.

BUILD      ?= build
BUILD_TYPE ?= Release
PYTHON     ?= /usr/bin/python3
CMAKE_ARGS ?=

# Everything the build, the tests and the benchmarks need from Debian. A
# package counts as present when an installed package provides it (a
# nodejs build that bundles npm, for one).
DEB_PACKAGES := g++ clang cmake ninja-build pkg-config make \
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev \
  libcli11-dev pybind11-dev python3-dev python3-pytest python3-jinja2 ruby ruby-liquid \
  valgrind libclang-rt-14-dev libcpp-httplib-dev libboost-dev curl nodejs npm

.PHONY: all deps configure build test run bench install uninstall clean fuzz test-sanitize test-tsan

all: build

deps:
	@missing=""; \
	provided=$$(dpkg-query -W -f='$${db:Status-Abbrev}|$${Provides}\n' 2>/dev/null | grep '^ii' | cut -d'|' -f2 | \
	  tr ',' '\n' | sed 's/(.*//; s/ //g'); \
	for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p 2>/dev/null | grep -q '^Status: install ok installed' || \
	    echo "$$provided" | grep -qx "$$p" || missing="$$missing $$p"; \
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

# The demo needs the command only, not the tests and benchmarks. The command
# stays in the build tree; the last lines say where.
run: configure
	@cmake --build $(BUILD) --target tessil_cli
	@$(BUILD)/cli/tessil demo
	@echo
	@echo "The command is $(BUILD)/cli/tessil (not on PATH): try $(BUILD)/cli/tessil --help,"
	@echo "or put it in $(PREFIX)/bin with make install."

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@echo "== bench/python_bench.py"; $(PYTHON) bench/python_bench.py $(BUILD)

# The C and C++ library, headers, pkg-config files (tessil, tessil-cpp), the
# CMake package, the `tessil` command and the documents (share/doc/tessil),
# under PREFIX; only those targets are built. Into a directory the dynamic
# loader searches (/usr/local/lib) the install refreshes its cache (ldconfig);
# elsewhere tessil.pc carries an rpath (cmake/loader_setup.cmake). The Python
# module is installed with pip (`pip install .`).
# `make uninstall` removes exactly what the last `make install` put there.
PREFIX ?= /usr/local
INSTALL_TARGETS := tessil tessil_shared tessil_cli
install: configure
	@cmake --build $(BUILD) --target $(INSTALL_TARGETS)
	@cmake --install $(BUILD) --prefix $(PREFIX) --component library
	@cp $(BUILD)/install_manifest_library.txt $(BUILD)/installed_files.txt

# Reads the list `make install` kept (the install test writes CMake's own
# manifest too, so that one may name a scratch prefix).
uninstall:
	@cmake -DMANIFEST=$(BUILD)/installed_files.txt -P cmake/uninstall.cmake

clean:
	@rm -rf $(BUILD)

# libFuzzer targets (clang, ASan + UBSan), each run FUZZ_SECONDS on a scratch
# copy of its seed corpus; crashes land in $(FUZZ_BUILD)/artifacts. New inputs
# that found coverage stay in $(FUZZ_BUILD)/corpus/<name>; copy a crashing
# input (minimised with -minimize_crash=1) into fuzz/corpus/<name>/ so that
# the test suite replays it from then on.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
# Every fuzz/<name>_fuzz.cpp is a target.
FUZZ_TARGETS ?= $(patsubst fuzz/%_fuzz.cpp,%,$(sort $(wildcard fuzz/*_fuzz.cpp)))
# The sanitizer builds are heavy; keep them from swamping a shared machine.
JOBS         ?= 2
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSIL_FUZZ=ON \
	  -DTESSIL_BUILD_TESTS=OFF -DTESSIL_BUILD_BENCH=OFF -DTESSIL_BUILD_PYTHON=OFF >/dev/null
	@# libFuzzer comes with clang only: refuse a build directory that an
	@# earlier configure left with another compiler.
	@grep -Eq '^CMAKE_CXX_COMPILER:[A-Z]+=.*clang\+\+' $(FUZZ_BUILD)/CMakeCache.txt || \
	  { echo "$(FUZZ_BUILD) is not configured with clang++; remove it and run make fuzz again"; exit 1; }
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@mkdir -p $(FUZZ_BUILD)/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && cp fuzz/corpus/$$t/* $(FUZZ_BUILD)/corpus/$$t/ && \
	  dict=""; [ -f fuzz/$$t.dict ] && dict="-dict=fuzz/$$t.dict"; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS)s" && \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -timeout=10 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- -print_final_stats=1 $$dict \
	    $(FUZZ_BUILD)/corpus/$$t > $(FUZZ_BUILD)/fuzz_$$t.log 2>&1; rc=$$?; \
	  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|^#[0-9]+ +DONE|ERROR|SUMMARY' $(FUZZ_BUILD)/fuzz_$$t.log; \
	  [ $$rc -eq 0 ] || { echo "fuzz_$$t failed (exit $$rc); see $(FUZZ_BUILD)/fuzz_$$t.log"; exit 1; }; \
	done

# The C++ and C test suites built with AddressSanitizer and UBSan (the C
# programs then run without valgrind, which does not mix with ASan). The
# long-input test is left out: its inputs are sized for optimised builds.
SAN_BUILD ?= build-sanitize
test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIL_SANITIZE=ON \
	  -DTESSIL_BUILD_BENCH=OFF -DTESSIL_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -E '^reliability_long_input$$'

# The threads test under ThreadSanitizer (clang): many filters and renders at
# once, plus the process-wide logging sink and first-use initialisation.
TSAN_BUILD ?= build-tsan
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" "-DCMAKE_C_FLAGS=-fsanitize=thread" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" \
	  -DTESSIL_BUILD_BENCH=OFF -DTESSIL_BUILD_PYTHON=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_reliability_threads
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(TSAN_BUILD)/tests/test_reliability_threads
