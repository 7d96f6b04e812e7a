# Thin wrapper over CMake. Build folders live under build/ (git-ignored).
JOBS ?= $(shell nproc)
BUILD ?= build/release

.PHONY: all deps build test demo bench coverage fuzz-long clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@scripts/tsan.sh
	@scripts/asan.sh
	@scripts/fuzz.sh

demo: build
	@scripts/demo.sh $(BUILD)

# Run by hand, never by CI: QUICK=1 for short clips.
bench:
	@bench/bench.sh

# Run by hand, never by CI: the suite's coverage of src/ (build/coverage).
coverage:
	@scripts/deps.sh gcovr
	@JOBS=$(JOBS) scripts/coverage.sh

# Run by hand, never by CI (whose run fuzzes 60 s a target): every fuzz target
# for FUZZ_SECONDS each, four hours unless given.
fuzz-long:
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-14400} scripts/fuzz.sh

clean:
	rm -rf build
