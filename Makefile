# Thin wrapper over CMake. Build folders live under build/ (git-ignored).
JOBS ?= $(shell nproc)
BUILD ?= build/release
# The Debian chroots' builds and suites (scripts/chroot_test.sh).
CHROOT_JOBS ?= $(JOBS)

.PHONY: all deps build test test-unstable demo bench coverage fuzz-long clean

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
	@JOBS=$(CHROOT_JOBS) scripts/chroot_test.sh trixie

# The release suite on Debian unstable's newest FFmpeg, in its own chroot.
test-unstable:
	@JOBS=$(CHROOT_JOBS) scripts/chroot_test.sh sid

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

# --one-file-system: a chroot's /dev or /proc, were a killed run to leave
# them bound, is never descended into.
clean:
	rm -rf --one-file-system build
