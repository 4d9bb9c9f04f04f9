# The two commands of the README: `make run` and `make test`. Each fetches and
# builds what it needs on a fresh machine (scripts/deps.sh, cached outside the
# work tree) and then builds our code with CMake.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: all build run test asan bench images clean

all: build

build:
	@deps=$$(bash scripts/deps.sh) && \
	cmake -S . -B $(BUILD) -DQM_DEPS="$$deps" $(CMAKE_ARGS) >/dev/null && \
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/dist/quillmarch-launcher

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DQM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# Figures, not tests: start-up and idle CPU against a minimal program, the
# CPU cost of one UI frame, and builder event lines per CPU second.
bench: build
	cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	python3 scripts/bench.py $(BUILD)
	$(BUILD)/frame_cost 2>/dev/null
	$(BUILD)/proc_lines 2>/dev/null

images:
	python3 scripts/make_images.py

clean:
	rm -rf build build-asan
