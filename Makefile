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

bench: build
	cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	python3 scripts/bench.py $(BUILD)

images:
	python3 scripts/make_images.py

clean:
	rm -rf build build-asan
