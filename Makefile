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

.PHONY: all deps configure build test run bench install clean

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
