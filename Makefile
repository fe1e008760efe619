# The two commands of the README: `make run` and `make test`.
# Both install what is missing from Debian first.
JOBS ?= $(shell nproc)

.PHONY: run test long deps build asan asan-test tsan tsan-test fuzz fuzz-build bench clean

run: build
	tools/run

test: build
	ctest --preset default -j $(JOBS)

long: build
	ctest --preset long

deps:
	tools/install-deps

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

asan-test: asan
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

tsan-test: tsan
	ctest --preset tsan -j $(JOBS)

# Every fuzz_* target, $(FUZZ_SECONDS) (300) seconds each; not part of `make test`.
fuzz:
	tools/install-deps fuzz
	tools/run-fuzz

# Every fuzz_* target built, none run (CI, so that they keep building).
fuzz-build:
	tools/install-deps fuzz
	JOBS=$(JOBS) tools/run-fuzz --build-only

bench: build
	tools/run-benchmarks

clean:
	rm -rf build
