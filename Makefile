# Convenience driver for CMake + Ninja.
#   make run ARGS=FILE   build the viewer and start it on FILE
#   make test            build with sanitizers and run every test
#   make bench           build optimised and run the benchmarks
#   make install PREFIX=/usr/local

BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all run test bench install fuzz format clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)

# Only the viewer: the first page should not wait for the tests and the
# benchmark to compile.
run: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target ferl
	./$(BUILD)/ferl $(ARGS)

# The test build lives in its own tree so that build/ferl stays optimised;
# it builds only what the tests run (no benchmark, no optimised tree).
test:
	cmake -S . -B $(BUILD)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DFERL_SANITIZE=ON -DFERL_BENCH=OFF
	cmake --build $(BUILD)/test
	cd $(BUILD)/test && ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target ferl_bench
	./$(BUILD)/bench/ferl_bench

install: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target ferl
	cmake --install $(BUILD) --prefix $(PREFIX)

fuzz:
	CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DFERL_SANITIZE=ON -DFERL_FUZZ=ON -DFERL_BENCH=OFF
	cmake --build $(BUILD)/fuzz

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
