# The two commands of the README: `make run` and `make test`. Each fetches and
# builds what it needs on a fresh machine (scripts/deps.sh, cached outside the
# work tree) and then builds our code with CMake.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)
# Benchmark programs that print their own figures, run in this order by make bench.
BENCH_PROGRAMS = frame_cost play_cost controls_cost mods_cost proc_lines json_speed sha256_speed download_speed play_start path_cost game_scan steam_cost swap_cost update_trust

.PHONY: all configure build run test asan fuzz bench images clean release release-check screenshots

all: build

# Configures only a new build folder, or one configured for another
# dependency cache or other CMAKE_ARGS (the stamp holds both); after that
# cmake --build re-runs the configure step by itself when a CMake file changed.
# New build folders use Ninja: its empty build takes milliseconds.
configure:
	@deps=$$(bash scripts/deps.sh) && want="$$deps $(CMAKE_ARGS)" && \
	if [ ! -f $(BUILD)/CMakeCache.txt ] || [ "$$(cat $(BUILD)/.configured 2>/dev/null)" != "$$want" ]; then \
	  gen=""; [ -f $(BUILD)/CMakeCache.txt ] || gen="-G Ninja"; \
	  cmake -S . -B $(BUILD) $$gen -DQM_DEPS="$$deps" $(CMAKE_ARGS) >/dev/null && \
	  echo "$$want" > $(BUILD)/.configured; \
	fi

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Only what the launcher needs: the release folder (the tests come with make test).
run: configure
	@cmake --build $(BUILD) --target dist -j$(JOBS)
	./$(BUILD)/dist/quillmarch-launcher

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DQM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer harnesses (clang, ASan, UBSan), each run for a short fixed budget.
fuzz:
	bash scripts/fuzz.sh

# Figures, not tests: start-up and idle CPU against a minimal program, the
# CPU cost of one UI frame, and builder event lines per CPU second.
bench: build
	cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	python3 scripts/bench.py $(BUILD)
	@for b in $(BENCH_PROGRAMS); do [ ! -x $(BUILD)/$$b ] || $(BUILD)/$$b 2>/dev/null; done
	python3 scripts/bench_release.py $(BUILD)

images:
	python3 scripts/make_images.py

# What a player downloads, compiled inside a Debian 11 root made once in the
# dependency cache (build-release/): build/release/Quillmarch-VERSION-x86_64.AppImage
# with its .sha256 and .zsync, and quillmarch-launcher-VERSION-linux-x86_64.tar.zst.
release:
	JOBS=$(JOBS) bash scripts/release.sh $(BUILD)

# Runs both on this machine and inside the Debian 11 root as a player would:
# start, check and prepare the sample game, restart, --play (CI runs it).
release-check: release
	bash scripts/release_check.sh $(BUILD)

# Every demo sample in English and Russian as docs/screens/*.png, and the
# README's gallery between its marker comments.
screenshots: configure
	@cmake --build $(BUILD) --target dist -j$(JOBS)
	bash scripts/screens.sh

clean:
	rm -rf build build-asan build-fuzz build-release
