# Front door: `make run`, `make test`, `make bench`. CMake does the real work.
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
# One suite more than processors: the browser and window suites spend part of their time waiting
# on a page or a program, and the suites hold under load.
TEST_JOBS  ?= $(shell echo $$(( $$(nproc) + 1 )))
# CI is on for any non-empty value but "false" or "0", as in cmake/SuiteTools.cmake.
IN_CI      := $(filter-out false FALSE False 0,$(CI))
FUZZ_SECONDS ?= $(if $(IN_CI),20,10)
CMAKE_GEN  := -G Ninja

.PHONY: all setup build run test test-san bench clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/apps/desktop/shell/mirevol

# One build under ASan+UBSan (clang): the agent's and the shell's unit tests, the fuzz targets run
# for a bounded time, and the desktop program with a test market key (a key pair made in that
# build folder), driven by the suites that run the real program; then every suite of the main
# build, whose CTest summary closes the run.
test: build test-san
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-san: setup
	@CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DMIREVOL_SANITIZE=ON -DMIREVOL_FUZZ=ON -DMIREVOL_AGENT_ONLY=OFF -DMIREVOL_PROGRAM_SUITES_ONLY=ON -DMIREVOL_TEST_MARKET_KEY=ON \
	  -DFUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(TEST_JOBS)

bench: build
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
