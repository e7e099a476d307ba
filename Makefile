# The two commands of the README, and the steps under them.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: deps demo test build build-asan bench clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)

demo: build
	./scripts/demo.sh $(BUILD)

test: build build-asan
	./scripts/check-format.sh
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure --timeout 600
	ctest --test-dir $(ASAN_BUILD) -j$(JOBS) --output-on-failure --timeout 600

bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTA_BUILD_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	./bench/compare.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
