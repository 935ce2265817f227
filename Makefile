# make       installs what the deliverables and the example need, builds the deliverables into dist/
#            and runs the example
# make test  installs what the tests need as well, builds every variant and runs every test
# make bench installs what the benchmarks need, builds them and runs them against their goals

SHELL := /bin/bash
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# What `make` needs: the compilers of the four host builds (multilib for 32 bits, mingw-w64 for
# Windows), the libraries the tools are built with (libcrypto for the digests that name a result),
# Octave for its own build of the blocks, gnuplot for the example's pictures.
BUILD_PACKAGES := cmake ninja-build g++ gcc-multilib g++-multilib binutils mingw-w64 libboost-dev libcli11-dev \
	libssl-dev gnuplot-nox octave liboctave-dev
# What the tests need on top: GoogleTest, Wine to run the Windows suites, valgrind, clang's libFuzzer,
# Python for the checking tools, strace for the faults the sweep's files are tested under, and a
# Slurm cluster of four nodes on the machine.
TEST_PACKAGES := googletest python3 valgrind wine wine64 wine32:i386 clang libclang-rt-14-dev strace \
	slurmctld slurmd slurm-client munge
# Variants whose whole suite runs in `make test`: the two host builds, the 64-bit one at other
# optimisation levels and for an FMA-capable target (the bits must not move), under the address and
# undefined-behaviour sanitizers and under the thread sanitizer (the sweep's threads); the Windows
# builds under Wine.
TEST_PRESETS := linux-x64 linux-x86 linux-x64-O0 linux-x64-O3 linux-x64-v3 linux-x64-sanitize linux-x64-tsan win-x64 win-x86
# --no-history: a first run in a new home cannot save its history and would say so as an error.
OCTAVE := octave-cli --no-gui --norc --no-history -q

.PHONY: all deps test-deps bench-deps build dist example test test-valgrind test-octave test-fuzz test-deliverables test-cross-build test-cluster test-third-block fuzz bench wine-prefix clean

all: example

deps:
	@tools/install-deps $(BUILD_PACKAGES)

test-deps: deps
	@tools/install-deps $(TEST_PACKAGES)

# The deliverables' trees (presets dist-*: the host builds without their tests) are apart from the
# test trees (the same host builds with them), so neither reconfigures the other.
configure-build = cmake --preset $(1) >/dev/null && cmake --build --preset $(1) -j $(JOBS)
DIST_PRESETS := linux-x64 linux-x86 win-x64 win-x86
$(DIST_PRESETS:%=build-dist-%): build-dist-%: deps
	$(call configure-build,dist-$*)

TEST_TREES := $(TEST_PRESETS) linux-x64-fuzz
$(TEST_TREES:%=build-%): build-%: test-deps
	$(call configure-build,$*)

build: $(DIST_PRESETS:%=build-dist-%)

# dist/ as each host build's install rules lay it out: the blocks in one folder per platform, the
# example tools in dist/bin and the stand-in libmx and libmex they run the blocks with in
# dist/stand-in-host (apart, so that nobody takes them for a host's own).
dist: build
	rm -rf $(DIST_PRESETS:%=dist/%) dist/bin dist/stand-in-host
	for p in $(DIST_PRESETS); do cmake --install build/dist-$$p --prefix dist >/dev/null || exit 1; done
	$(OCTAVE) --eval "make_mex('dist/octave')"

# The shipped files, loaded by the stand-in engine by file name.
example: dist
	mkdir -p dist/example
	dist/bin/wheelset_constant
	dist/bin/tracking --csv dist/example/tracking.csv
	gnuplot -e "csv='dist/example/tracking.csv'; png='dist/example/tracking.png'" tracking/tracking.gp
	@# A sweep goes on from what an earlier run of the same options kept; the example is made afresh.
	rm -f dist/example/sweep.csv dist/example/sweep.csv.partial
	dist/bin/tracking sweep --theta-count 25 --speed-count 21 --csv dist/example/sweep.csv
	gnuplot -e "csv='dist/example/sweep.csv'; png='dist/example/sweep.png'" tracking/sweep.gp
	@echo
	@echo "Built:"
	@echo "  dist/linux-x64, dist/linux-x86, dist/win-x64, dist/win-x86   the blocks, one folder per platform"
	@echo "  dist/octave                                                 the blocks built by Octave's mex, with help files,"
	@echo "                                                              and the Octave host that simulates them"
	@echo "  dist/bin/tracking, dist/bin/wheelset_constant               the example tools (--help lists their options)"
	@echo "  dist/stand-in-host                                          the stand-in libmx and libmex the tools load"
	@echo "  dist/example/tracking.csv, dist/example/tracking.png        the example's trajectory and its picture"
	@echo "  dist/example/sweep.csv, dist/example/sweep.png              where the controller works, from 525 starts"

test-%: build-%
	ctest --preset $* -j $(JOBS)

# Wine's prefix is made once, before any test: several wine processes starting on a missing prefix
# race each other, so the Windows suites also run one at a time.
WINE_ENV := WINEPREFIX=$(CURDIR)/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine-prefix: test-deps
	@mkdir -p build
	[ -f build/wine/system.reg ] || { $(WINE_ENV) wineboot -i && $(WINE_ENV) wineserver -w; }

test-win-%: build-win-% wine-prefix
	ctest --preset win-$*

# The native suites under valgrind: the tests labelled so, in their own test preset.
test-valgrind: build-linux-x64
	ctest --preset linux-x64-valgrind -j $(JOBS)

# Octave is a real MEX host of its own: the blocks built by make_mex.m with its mex command, and
# the Octave host that runs them, against the engine's results for the same seeded inputs and its
# Dormand-Prince run of the example.
test-octave: build-linux-x64
	rm -rf build/octave build/octave-engine && mkdir -p build/octave-engine
	$(OCTAVE) --eval "make_mex('build/octave')"
	$(OCTAVE) tests/octave/test_blocks.m build/octave
	@# Octave hands a data pointer for an empty array: a 3-by-0 state argument must not be read.
	valgrind -q --error-exitcode=1 $(OCTAVE) --eval \
	  "addpath('build/octave'); wheelset(0, zeros(3, 0), [], 0); decoupling(0, zeros(3, 0), [], 0);"
	build/linux-x64/mex/cross_build build/linux-x64/mex build/octave-engine
	$(OCTAVE) tests/octave/test_host.m build/octave build/octave-engine
	@# A sparse parameter's data are its non-zeros alone: refused, in a fresh Octave, before any is read.
	valgrind -q --error-exitcode=1 $(OCTAVE) --eval \
	  "addpath('build/octave'); try, block_open('wheelset', sparse([0; 1; 0; 2; 0]), 2500, 1500); taken = true; \
	   catch err, taken = false; assert(err.identifier, 'block:parameters'); end; assert(~taken, 'a sparse X0 was taken');"
	build/linux-x64/mex/tracking --blocks build/linux-x64/mex --method dopri5 --csv build/octave-engine/tracking.csv >/dev/null
	$(OCTAVE) tests/octave/test_tracking.m build/octave build/octave-engine/tracking.csv
	build/linux-x64/mex/tracking --blocks build/linux-x64/mex --method dopri5 \
	  --force-block build/linux-x64/mex/lag.mexa64 --force-block-param 0.05 \
	  --torque-block build/linux-x64/mex/lag.mexa64 --torque-block-param 0.05 --csv build/octave-engine/lag.csv >/dev/null
	$(OCTAVE) tests/octave/test_lag_loop.m build/octave build/octave-engine/lag.csv 0.05
	valgrind -q --error-exitcode=1 $(OCTAVE) tests/octave/host_bad_inputs_at_once.m build/octave

# libFuzzer targets for the sizes request and the fast path. `make fuzz` runs each for FUZZ_SECONDS
# from the committed corpus (which it leaves alone); `make test` replays the corpus, then fuzzes each
# target for 30 s.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := sizes fast_path
FUZZ_DIR := build/linux-x64-fuzz/mex

fuzz-run-%: build-linux-x64-fuzz
	rm -rf build/fuzz-corpus/$* && mkdir -p build/fuzz-corpus/$*
	cd $(FUZZ_DIR) && ./fuzz_$* -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=../../fuzz-corpus/$*- ../../fuzz-corpus/$* ../../../tests/fuzz/corpus/$*

fuzz: $(addprefix fuzz-run-,$(FUZZ_TARGETS))

test-fuzz: build-linux-x64-fuzz
	cd $(FUZZ_DIR) && for t in $(FUZZ_TARGETS); do ./fuzz_$$t -runs=0 ../../../tests/fuzz/corpus/$$t || exit 1; done
	$(MAKE) --no-print-directory $(addprefix fuzz-run-,$(FUZZ_TARGETS)) FUZZ_SECONDS=30

test-deliverables: dist test-deps
	tools/check-deliverables --lists build/dist-linux-x64/blocks.txt build/dist-linux-x86/blocks.txt \
	  --tools dist/bin/tracking dist/bin/wheelset_constant -- \
	  dist/linux-x64/*.mexa64 dist/linux-x86/*.mexglx dist/win-x64/*.mexw64 dist/win-x86/*.mexw32
	@# The example blocks, linked as the deliverables are but not among them: checked against their own list.
	tools/check-deliverables --lists build/dist-linux-x64/examples.txt build/dist-linux-x86/examples.txt -- \
	  dist/linux-x64/examples/*.mexa64 dist/linux-x86/examples/*.mexglx dist/win-x64/examples/*.mexw64 \
	  dist/win-x86/examples/*.mexw32

# The 64-bit Linux and Windows files through the same seeded 100,000 vectors per block: equal bits
# wherever the two C runtimes' cos, sin and pow agree, and those at most one unit apart elsewhere.
# The comparing programs come from the test trees, the files from dist/.
test-cross-build: dist build-linux-x64 build-win-x64 wine-prefix
	rm -rf build/cross && mkdir -p build/cross/linux build/cross/windows
	build/linux-x64/mex/cross_build dist/linux-x64 build/cross/linux
	$(WINE_ENV) wine build/win-x64/mex/cross_build.exe dist/win-x64 build/cross/windows
	tools/compare-builds build/cross/linux build/cross/windows

# A Slurm cluster of four nodes started here (as root), each in namespaces of its own, runs the
# job-array recipe of docs/guide.md with the tool in dist/bin: joined parts, a node crashed under a
# task that is requeued and goes on, a node with another build whose part the join refuses, a failed
# task, a requeued one.
test-cluster: dist test-deps
	tools/cluster-test dist/bin/tracking build/cluster

# A third block added to a copy of the sources by the steps of docs/adding-a-block.md: built, tested,
# fuzzed, compared and checked like the two, and refused by name where it would otherwise break
# silently.
test-third-block: test-deps wine-prefix
	$(WINE_ENV) tools/third-block-test build/third-block

test: $(addprefix test-,$(TEST_PRESETS)) test-valgrind test-octave test-fuzz test-deliverables test-cross-build \
	test-cluster test-third-block

# Benchmarks: Google Benchmark's JSON in dist/bench/results.json, the Octave peer in
# dist/bench/octave.json and the table of figures against their baselines; the sweep's scaling with
# the thread count and its default method against Dormand-Prince; the work-precision study of the
# engine's methods against Octave and SciPy, with how cost grows; the methods and the automatic choice
# on the scenario kinds of bench/scenarios.list at equal error.
BENCH_DIR := build/linux-x64-bench/mex
# Google Benchmark, SciPy as the work-precision study's peer, valgrind's callgrind and perf for where
# a run's instructions and time go (bench/README.md).
BENCH_PACKAGES := libbenchmark-dev python3 python3-scipy valgrind linux-perf
bench-deps: deps
	@tools/install-deps $(BENCH_PACKAGES)

build-linux-x64-bench: bench-deps
	$(call configure-build,linux-x64-bench)

bench: build-linux-x64-bench
	mkdir -p dist/bench
	@# Each result is written beside its place and moved there whole.
	cd $(BENCH_DIR) && ./bench --benchmark_repetitions=200 --benchmark_min_time=0.01 --benchmark_enable_random_interleaving=true \
	  --benchmark_display_aggregates_only=true \
	  --benchmark_out=../../../dist/bench/.results.json.part --benchmark_out_format=json
	mv dist/bench/.results.json.part dist/bench/results.json
	$(BENCH_DIR)/tracking --blocks $(BENCH_DIR) --csv dist/bench/tracking.csv >/dev/null
	rm -rf build/octave-bench
	$(OCTAVE) --eval "make_mex('build/octave-bench')" >/dev/null
	cd bench/octave && $(OCTAVE) compare.m ../../dist/bench/tracking.csv \
	  "$$(../../tools/bench-table --engine-seconds ../../dist/bench/results.json)" ../../dist/bench/.octave.json.part \
	  ../../build/octave-bench
	mv dist/bench/.octave.json.part dist/bench/octave.json
	@echo
	@# Every table is printed before a missed goal fails the target.
	tools/bench-table dist/bench/results.json dist/bench/octave.json; table=$$?; echo; \
	  tools/sweep-scaling $(BENCH_DIR)/tracking $(BENCH_DIR); scaling=$$?; echo; \
	  tools/work-precision $(BENCH_DIR) dist/bench; study=$$?; \
	  echo "picture: dist/bench/work_precision.png"; exit $$((table | scaling | study))

clean:
	rm -rf build dist
