# SPDX-License-Identifier: Apache-2.0
# The two commands of the README, and the steps under them.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

PKG_BUILD ?= build-pkg
PKG_DIR ?= packages

.PHONY: deps bench-deps demo test build build-asan bench package docs clean

deps:
	./scripts/install-deps.sh

bench-deps:
	./scripts/install-deps.sh --bench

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

bench: bench-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTA_BUILD_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)
	./bench/compare.sh $(BUILD)

# The Debian packages, from a tree of their own configured for /usr (the
# multiarch library folder, no RUNPATH), checked by lintian.
package: deps
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DKESTA_BUILD_TESTS=OFF
	cmake --build $(PKG_BUILD) -j$(JOBS)
	rm -rf $(PKG_BUILD)/cpack && mkdir -p $(PKG_DIR)
	cd $(PKG_BUILD) && cpack -G DEB -B $(CURDIR)/$(PKG_BUILD)/cpack
	cp $(PKG_BUILD)/cpack/*.deb $(PKG_DIR)/
	lintian --fail-on error $(PKG_BUILD)/cpack/*.deb

# The API reference of the public headers, HTML in $(BUILD)/docs/api/html.
docs: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) --target api_docs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PKG_BUILD) $(PKG_DIR)
