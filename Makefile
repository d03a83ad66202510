# The two commands: `make demo` builds and runs the program against the
# simulated controller, `make test` builds and runs every test. Both set up what
# they need. JOBS (default: the number of processors) bounds parallel work.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Configure says only what needs attention; the build shows only what the
# compiler says, the test run only failures and the summary.
CONFIGURE_QUIET = -DCMAKE_MESSAGE_LOG_LEVEL=NOTICE
BUILD_QUIET = -- --quiet

.PHONY: all deps configure build test test-asan demo bench clean package fuzz soak lab

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_QUIET) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	@cmake --build $(BUILD) -j $(JOBS) $(BUILD_QUIET)

test: build
	@scripts/run-tests.sh $(BUILD) -j $(JOBS) --timeout 600

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DPIRV_SANITIZE=ON -DPIRV_WITH_BENCH=OFF $(CONFIGURE_QUIET) $(CMAKE_FLAGS)
	@cmake --build $(ASAN_BUILD) -j $(JOBS) $(BUILD_QUIET)
	@ASAN_OPTIONS=detect_leaks=1 scripts/run-tests.sh $(ASAN_BUILD) -j $(JOBS) --timeout 900

# Only the simulator, pirvctl and the dialog: no tests or benchmarks.
demo: deps configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo-programs $(BUILD_QUIET)
	@scripts/demo.sh $(BUILD)

# With the Windows build in WINDOWS_BUILD, also pirvsample.exe's polling under Wine.
bench: build
	scripts/bench.sh $(BUILD) $(WINDOWS_BUILD)

# The Debian packages (pirvsample, python3-pirvsample, pirvsample-tango), built
# with CPack into $(BUILD)/, and the tests of what they install (they run with
# `make test` too).
package: build
	cd $(BUILD) && cpack
	cd $(BUILD) && ctest --output-on-failure -L package

# libFuzzer on the places outside bytes come in, FUZZ_SECONDS each, with
# clang in a build directory of its own.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/install-deps.sh scripts/debian-packages-fuzz.txt
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DPIRV_FUZZ=ON \
	  -DPIRV_WITH_DIALOG=OFF -DPIRV_WITH_TESTS=OFF -DPIRV_WITH_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The real program under Xvfb against the simulator with faults, SOAK_MINUTES
# long (10 by default). Not part of CI.
soak: build
	scripts/soak.sh $(BUILD)

# A lab of LAB_N controller hosts in network namespaces (each in turn), with a
# database host, Starter and PirvStage per host and the checks on a client
# host; LAB_SECONDS of soak each (scripts/lab.sh says more). As root.
LAB_N ?= 4 16 32
LAB_SECONDS ?= 600
lab: build
	@for n in $(LAB_N); do \
	  { LAB_SECONDS=$(LAB_SECONDS) scripts/lab.sh $$n $(BUILD); echo $$? > $(BUILD)/lab-$$n.status; } | tee $(BUILD)/lab-$$n.txt; \
	  [ "$$(cat $(BUILD)/lab-$$n.status)" = 0 ] || exit 1; \
	done
	@echo "| N | axes | group read ms median / p99 | asynch reads ms | event ms, one axis moving | event ms, every axis moving | CPU ms per poll | server RSS median / max | database host CPU / RSS |"
	@echo "|---|---|---|---|---|---|---|---|---|"
	@for n in $(LAB_N); do grep '^| ' $(BUILD)/lab-$$n.txt; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# The Windows build, cross-compiled with mingw-w64, and its run under Wine: the
# tests, then pirvctl.exe against the simulator, compared with the Linux pirvctl.
WINDOWS_BUILD ?= build-windows

.PHONY: windows windows-test

windows:
	@scripts/install-deps.sh scripts/debian-packages-windows.txt
	JOBS=$(JOBS) scripts/windows-build.sh $(WINDOWS_BUILD)

# The Linux simulator and client come from the project's own build.
windows-test: windows build
	JOBS=$(JOBS) scripts/windows-test.sh $(WINDOWS_BUILD) $(BUILD)
