# Thin wrappers over cmake and ctest. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all bootstrap build demo test test-asan test-tsan test-arm64 test-armhf fuzz bench mutate clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/host/tavfx sheet --plugin $(BUILD)/plugins/duotone.so --output $(BUILD)/effects.png
	@echo "demo: every effect on the test scene, labelled, is in $(BUILD)/effects.png"

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Mutation check: each shader literal and curve or colour table value changed
# in turn, built into a copy of the unit tests, and the tests covering it
# run. A change no test notices fails unless tests/mutation_allowlist.txt
# says why it cannot show. MUTATE_SAMPLE=N checks N spread over all of them.
MUTATE_SAMPLE ?= 0
mutate: build
	@scripts/mutate --build $(BUILD) --jobs $(JOBS) --sample $(MUTATE_SAMPLE)

# Frame cost per effect (median of interleaved repetitions), first frame
# after a switch, start-up, scaling; GL calls and allocations counted apart;
# the plug-in fence against a bare draw, with and without Mesa's GL thread;
# then tavfx video against ffmpeg, pinned and interleaved.
bench: build
	@cd $(BUILD) && LD_PRELOAD=$(CURDIR)/$(BUILD)/bench/libtav_gl_census.so bench/frame_counts bench-counts.txt bench-shaders
	@cd $(BUILD) && bench/frame_bench bench-counts.txt bench-shaders
	@cd $(BUILD) && bench/batch_bench
	@cd $(BUILD) && bench/fence_bench
	@cd $(BUILD) && bench/first_launch
	@cd $(BUILD) && bench/video_bench
	@echo "bench: the table is in $(BUILD)/bench.md, the chart in $(BUILD)/bench.svg, the batch in $(BUILD)/bench-batch.md, the plug-in fence in $(BUILD)/bench-fence.md, the first launch in $(BUILD)/bench-first-launch.md, the video in $(BUILD)/bench-video.md"

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, twice:
# with leak checking (Mesa's drivers kept loaded so their leaks can be named
# and suppressed), then with every dlclose real and no leak checking.
# use_tls=0, for every process the tests start (the suites, tavfx, its
# children): clang 14's LeakSanitizer misreads glibc 2.36's dynamic TLS
# vector once a process has loaded enough modules and threads (Mesa, FFmpeg),
# and its tracer crashes at exit ("Tracer caught signal 11"). Without TLS as
# roots it can only report more leaks, never fewer.
SANITIZER_ENV = UBSAN_OPTIONS=print_stacktrace=1
LEAK_CHECK_ENV = ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS=use_tls=0:suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0
test-asan: bootstrap
	@cmake --preset asan > /dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && $(SANITIZER_ENV) LD_PRELOAD=$(CURDIR)/build-asan/tests/libtav_keep_drivers_loaded.so \
	    $(LEAK_CHECK_ENV) ctest --output-on-failure -j $(JOBS)
	@cd build-asan && $(SANITIZER_ENV) ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The unit suite under ThreadSanitizer: the UI thread's selection against
# the GL thread's frames, and a shared context drawing on a second thread;
# then the video suite, whose tavfx runs decode, draw and encode on three
# threads. Mesa's and FFmpeg's modules are not instrumented; what they do is
# suppressed by library name (tests/sanitizer/tsan.supp), and Mesa's stay
# loaded, as the suppressions need.
TSAN_ENV = LD_PRELOAD=$(CURDIR)/build-tsan/tests/libtav_keep_drivers_loaded.so \
    TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/sanitizer/tsan.supp"
test-tsan: bootstrap
	@cmake --preset tsan > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target tav_tests video_tests tavfx tav_keep_drivers_loaded
	@cd build-tsan && $(TSAN_ENV) tests/tav_tests
	@cd build-tsan && $(TSAN_ENV) tests/video_tests

# The library, its effects and the plug-in loader cross-built for the phone's
# instruction sets, with plug-ins built for them, run under qemu-user. 32-bit
# ARM runs on Mesa's softpipe: llvmpipe draws wrong pixels under qemu-arm.
CROSS_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
test-arm64:
	@scripts/bootstrap arm64
	@cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake $(CROSS_FLAGS) > /dev/null
	@cmake --build build-arm64 -j $(JOBS)
	@cd build-arm64 && ctest --output-on-failure -j $(JOBS)

test-armhf:
	@scripts/bootstrap armhf
	@cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake $(CROSS_FLAGS) > /dev/null
	@cmake --build build-armhf -j $(JOBS)
	@cd build-armhf && GALLIUM_DRIVER=softpipe ctest --output-on-failure -j $(JOBS)

# The JNI call-sequence fuzzer: replays the regressions, then fuzzes for
# FUZZ_SECONDS from the committed corpus (new inputs go to build-fuzz/corpus).
FUZZ_SECONDS ?= 300
FUZZER = build-fuzz/tests/fuzz/jni_sequence_fuzzer
fuzz: bootstrap
	@cmake --preset fuzz > /dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@mkdir -p build-fuzz/corpus build-fuzz/artifacts
	@ASAN_OPTIONS=detect_leaks=0 $(FUZZER) tests/fuzz/regressions/*
	@ASAN_OPTIONS=detect_leaks=0 $(FUZZER) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus tests/fuzz/corpus

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-arm64 build-armhf
