# Each target installs what is missing, configures and builds before it acts.
# `make run` builds the program alone; the tests and benchmarks are built by the
# targets that run them.
JOBS ?= $(shell nproc)
ARGS ?=
BENCH_FILTER ?=

.PHONY: run test bench asan tsan build deps deps-test clean

deps:
	@tools/install-deps.sh run

deps-test:
	@tools/install-deps.sh test

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target corvessa

run: build
	build/release/app/corvessa $(ARGS)

test: deps-test
	cmake --preset release -DCORVESSA_TESTS=ON >/dev/null
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)

bench: deps-test
	cmake --preset release -DCORVESSA_TESTS=ON -DCORVESSA_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in $$(find build/release/bench -type f -name 'bench_*' -perm -u+x | sort); do \
	  echo "== $$b"; \
	  if [ -n "$(BENCH_FILTER)" ]; then "$$b" --benchmark_filter='$(BENCH_FILTER)'; else "$$b"; fi || exit 1; \
	done

asan: deps-test
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps-test
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

clean:
	rm -rf build
