# The two set-up commands of the README: `make run` and `make test`.
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
SANITIZE ?= 0
ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build/sanitize
  CMAKE_FLAGS += -DCORVETAIL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  # Leaks inside system libraries (each named in the file) are not reported; ours all are.
  export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan_system_libraries.supp
else
  BUILD_DIR ?= build/$(shell echo $(BUILD_TYPE) | tr A-Z a-z)
  CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
endif
# The heavy units take 2 to 3 GB each to build (instrumented ones up to 6): one compile job per
# 3 GB of free memory, so the heavy ones that meet do not run the machine out of it.
BUILD_JOBS ?= $(shell awk -v n=$(JOBS) '/MemAvailable/ { j = int($$2 / 3145728); print (j < 1 ? 1 : (j < n ? j : n)) }' /proc/meminfo)
DATA_DIR ?= $(CURDIR)/data
ARGS ?=

.PHONY: deps build run test bench fuzz clean install-desktop

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

# Everything by default; `make run` asks only for the program (its window module and the page it
# embeds come with it), so a first start does not wait for the tests to compile.
build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(BUILD_JOBS) $(BUILD_TARGET)

run: BUILD_TARGET = --target corvetail
run: build
	$(BUILD_DIR)/app/corvetail --data-dir "$(DATA_DIR)" $(ARGS)

# The tests run where `node` is Debian's own (scripts/debian-node), as on a bare Debian 12. Before
# them, clang reads every unit `make fuzz` builds (scripts/clang-check), so that what only clang
# refuses fails here rather than at the next fuzzing run.
test: build
	BUILD_JOBS=$(BUILD_JOBS) scripts/clang-check
	cd $(BUILD_DIR) && $(CURDIR)/scripts/debian-node --run ctest --output-on-failure -j $(JOBS) --timeout 300

# Registers the "corvetail" link scheme for this user: the system then starts the built program
# with the link as its argument, on the data folder `make run` uses, so that the program running
# there is handed the link.
DESKTOP_DIR ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/applications
install-desktop: BUILD_TARGET = --target corvetail
install-desktop: build
	mkdir -p "$(DESKTOP_DIR)"
	sed -e 's|@EXEC@|$(abspath $(BUILD_DIR))/app/corvetail|' -e 's|@DATA_DIR@|$(abspath $(DATA_DIR))|' \
	  scripts/corvetail.desktop.in > "$(DESKTOP_DIR)/corvetail.desktop"
	@# Either tool may be missing (desktop-file-utils, xdg-utils): the entry works without the cache.
	@if command -v update-desktop-database >/dev/null; then update-desktop-database "$(DESKTOP_DIR)" || true; fi
	@if command -v xdg-mime >/dev/null; then xdg-mime default corvetail.desktop x-scheme-handler/corvetail || true; fi

# Every benchmark runs in turn, each in a network of its own as the tests do (the nodes it
# starts look for peers by multicast and UPnP, which must not reach the host's network); the
# rows each prints for the summary (lines starting with "summary<TAB>") are gathered into one
# table at the end, and the benchmarks that failed are named after it (make then fails).
bench:
	@scripts/install-deps --bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVETAIL_BENCH=ON -DCORVETAIL_TESTS=OFF
	cmake --build build/bench -j $(BUILD_JOBS)
	@rm -f build/bench/output.log build/bench/failed
	@for b in build/bench/bench/bench_*; do echo "== $$b"; \
	  { tests/isolated_network.sh --lan $$b || echo "$${b##*/} (exit status $$?)" >>build/bench/failed; } \
	  | tee -a build/bench/output.log | grep -v '^summary	' || true; done
	@echo; echo "Summary (ratio: ours over the reference in the same run; above 1 is better)"
	@(printf 'benchmark\tmeasure\treference\tratio\tfigures\n'; grep '^summary	' build/bench/output.log | cut -f2-) \
	  | column -t -s '	'
	@if [ -s build/bench/failed ]; then echo; echo "Failed:"; cat build/bench/failed; exit 1; fi

# Each target starts from its seed corpus; what it finds goes to build/fuzz/corpus, not the tree.
FUZZ_SECONDS ?= 30
fuzz:
	@scripts/install-deps --fuzz
	CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVETAIL_FUZZ=ON -DCORVETAIL_TESTS=OFF
	cmake --build build/fuzz -j $(BUILD_JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p build/fuzz/corpus/$$name; echo "== $$f"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

clean:
	rm -rf build
