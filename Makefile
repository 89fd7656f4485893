# The two entry points of the README: `make demo` runs the application's main job, `make test`
# runs the test suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded
# parts' tests under ThreadSanitizer. Both install what is missing first and build incrementally.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan

PREFIX ?= /usr/local

.PHONY: demo test deps release asan tsan tsan-test bench fuzz install clean app screenshots
.PHONY: walkthrough lint

deps:
	@scripts/install-deps

$(RELEASE_DIR)/build.ninja: | deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(TEST_DIR)/build.ninja: | deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON

# The demo needs only the two programs; `make bench` builds the rest.
release: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kelvora kelvora-devservice

asan: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

demo: release
	scripts/demo $(RELEASE_DIR)

test: asan tsan
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_TESTS_RE)'

# ThreadSanitizer over the threaded parts only (platform, capture session, publishing, HTTP),
# in its own build folder: `make tsan-test` alone, and the second half of `make test`.
TSAN_DIR := build/tsan
TSAN_TESTS := platform_test platform_net_test capture_session_test service_publishing_test
space := $(subst ,, )
TSAN_TESTS_RE := ^($(subst $(space),|,$(TSAN_TESTS)))$$

$(TSAN_DIR)/build.ninja: | deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON

tsan: deps $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)

tsan-test: tsan
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_TESTS_RE)'

# Fuzzing (not part of `test`): builds fuzz/ with clang in build/fuzz and runs each target for
# FUZZ_SECONDS seconds.
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

bench: deps $(RELEASE_DIR)/build.ninja
	scripts/install-deps --bench
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	scripts/bench $(RELEASE_DIR)

# The application in a window (APP_ARGS: e.g. --idiom tablet or --home DIR).
app: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kelvora-desktop
	$(RELEASE_DIR)/apps/kelvora-desktop/kelvora-desktop $(APP_ARGS)

# Every screen in both idioms, rendered offscreen into out/screenshots/.
screenshots: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kelvora-desktop
	QT_QPA_PLATFORM=offscreen $(RELEASE_DIR)/apps/kelvora-desktop/kelvora-desktop --screenshots out/screenshots --idiom phone
	QT_QPA_PLATFORM=offscreen $(RELEASE_DIR)/apps/kelvora-desktop/kelvora-desktop --screenshots out/screenshots --idiom tablet

# A new user's walk through the application in the window on a virtual X server, against the
# stand-in service, with a screenshot of each step in out/walkthrough/shots/.
walkthrough: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kelvora-desktop kelvora-devservice
	KV_BUILD=$(RELEASE_DIR) scripts/walkthrough out/walkthrough

# Installs the programs, their resources, the manual page and the bash completion under PREFIX
# (default /usr/local; e.g. `make install PREFIX=$HOME/.local`).
install: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kelvora kelvora-devservice kelvora_docs
	cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

# Style: lines over 100 columns in the tree, clang-format on the lines changed since main
# (LINT_ARGS: e.g. --fix, --tidy, --base REV).
lint:
	scripts/lint $(LINT_ARGS)

clean:
	rm -rf build
