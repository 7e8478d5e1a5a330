# The two set-up commands of the README: `make run` and `make test`.
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
SANITIZE ?= 0
ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build/sanitize
  CMAKE_FLAGS += -DCORVETAIL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
  BUILD_DIR ?= build/$(shell echo $(BUILD_TYPE) | tr A-Z a-z)
  CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
endif
DATA_DIR ?= $(CURDIR)/data
ARGS ?=

.PHONY: deps build run test bench fuzz clean

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/corvetail --data-dir "$(DATA_DIR)" $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVETAIL_BENCH=ON -DCORVETAIL_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do echo "== $$b"; $$b; done

# Each target starts from its seed corpus; what it finds goes to build/fuzz/corpus, not the tree.
FUZZ_SECONDS ?= 30
fuzz:
	@scripts/install-deps --fuzz
	CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVETAIL_FUZZ=ON -DCORVETAIL_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p build/fuzz/corpus/$$name; echo "== $$f"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf build
