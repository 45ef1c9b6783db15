# The two entry points of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
# Timing-sensitive integration tests share the machine with X servers and browsers: a failed test is
# run once more before the run counts it as failed.
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --repeat until-pass:2

# Warnings are errors where CI builds (CI=true, as .ci/run sets). Every command configures a build with
# this one value, so `make run` after `make test` (or `make bench`) reuses what the other compiled.
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: run test build configure bench bootstrap fuzz
bootstrap:
	./scripts/bootstrap

configure: bootstrap
	cmake --preset default -DVOSTEL_WERROR=$(WERROR) >/dev/null

build: configure
	cmake --build build/default

# Only the program: its page and icon are compiled into it, so nothing else is needed to run it.
run: configure
	cmake --build build/default --target vostel-connector
	./build/default/vostel-connector

test: build
	ctest --test-dir build/default $(CTEST_FLAGS)
	cmake --preset asan -DVOSTEL_WERROR=$(WERROR) >/dev/null
	cmake --build build/asan
	ctest --test-dir build/asan $(CTEST_FLAGS)
	cmake --preset e2e -DVOSTEL_WERROR=$(WERROR) >/dev/null
	cmake --build build/e2e --target vostel-connector
	ctest --test-dir build/e2e -L e2e $(CTEST_FLAGS)
	cmake --preset fuzz -DVOSTEL_WERROR=$(WERROR) >/dev/null
	cmake --build build/fuzz
	ctest --test-dir build/fuzz -L fuzz $(FUZZ_CTEST_FLAGS)

# The fuzz targets: every one over its seeds, then a bounded run each (20 s in `make test`). A found fault
# must fail the run, so these are never repeated until they pass.
FUZZ_SECONDS ?= 600
FUZZ_RUNS ?= -1
FUZZ_JOBS ?= 3
FUZZ_CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 300
fuzz: bootstrap
	cmake --preset fuzz -DVOSTEL_WERROR=$(WERROR) >/dev/null
	cmake --build build/fuzz
	VOSTEL_FUZZ_SECONDS=$(FUZZ_SECONDS) VOSTEL_FUZZ_RUNS=$(FUZZ_RUNS) nice -n 10 ctest --test-dir build/fuzz -L fuzz --output-on-failure \
	  -j $(FUZZ_JOBS) --timeout $$(( $(FUZZ_SECONDS) + 300 ))
	cat build/fuzz/fuzz/work/*/summary.txt

# Every benchmark, ending with one table of figures, baselines, ratios and targets. Uses the loopback
# (e2e) build, whose fakes the whole-program benchmarks need; never part of `make test`.
bench: bootstrap
	cmake --preset e2e -DVOSTEL_WERROR=$(WERROR) >/dev/null
	cmake --build build/e2e --target benchmarks vostel-connector
	node bench/run_all.js build/e2e
