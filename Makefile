# Two commands set everything up on a fresh Debian 12 machine: `make run` and `make test` (make itself
# comes first, with the README's apt line).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz

PREFIX ?= $(HOME)/.local

.PHONY: all bootstrap bootstrap-test build run test test-build bench bench-build fuzz fuzz-build builds clean \
  install uninstall

all: build

# What building and running the app need; the tests, benchmarks and fuzzing need more.
bootstrap:
	@scripts/bootstrap

bootstrap-test:
	@scripts/bootstrap --test

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTT_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-app $(BUILD)/ticktally

test-build: bootstrap-test
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTT_SANITIZE=ON -DTT_TESTS=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)

# The tests run after every other configuration has built too, so one that stops compiling (other
# optimisation levels warn differently, clang differs from g++) fails here and not at a packager's.
test: test-build builds
	scripts/run-tests $(TEST_BUILD)

builds: build bench-build fuzz-build

bench-build: bootstrap-test
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTT_TESTS=OFF -DTT_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)

bench: bench-build
	scripts/run-bench $(BENCH_BUILD)

fuzz-build: bootstrap-test
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTT_TESTS=OFF -DTT_APP=OFF -DTT_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzz $(FUZZ_BUILD)

# The program with its launcher, desktop entry and icons under $(PREFIX) (~/.local unless given). The
# program is stripped; the build folder keeps the copy with its debugging information.
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

ICON_SIZES := 16 24 32 48 64 128 256
AUTOSTART := $(or $(XDG_CONFIG_HOME),$(HOME)/.config)/autostart/hk.fernbrook.ticktally.desktop

# The folders install makes under $(PREFIX), innermost first.
INSTALL_ICON_DIRS := $(foreach s,$(ICON_SIZES),share/icons/hicolor/$(s)x$(s)/apps share/icons/hicolor/$(s)x$(s)) \
  share/icons/hicolor/scalable/apps share/icons/hicolor/scalable
INSTALL_OUTER_DIRS := share/icons/hicolor share/icons share/applications share bin lib

# Removes what install put there, every installed version included, and the login entry when it starts
# the removed program; the user's data stays. Then the folders install made go where they are left
# empty; one that holds anything else (another program's icons, say) stays, and so does the icon
# cache of a theme that still has icons.
uninstall:
	@prefix=$$(realpath -m "$(PREFIX)"); \
	if [ -f "$(AUTOSTART)" ] && grep -qF -e "\"$$prefix/bin/ticktally\"" -e "\"$$prefix/lib/ticktally/" "$(AUTOSTART)"; then \
	  echo "rm -f $(AUTOSTART)"; rm -f "$(AUTOSTART)"; fi
	rm -rf "$(PREFIX)/lib/ticktally"
	rm -f "$(PREFIX)/bin/ticktally" "$(PREFIX)/share/applications/hk.fernbrook.ticktally.desktop" \
	  "$(PREFIX)/share/icons/hicolor/scalable/apps/hk.fernbrook.ticktally.svg" \
	  $(foreach s,$(ICON_SIZES),"$(PREFIX)/share/icons/hicolor/$(s)x$(s)/apps/hk.fernbrook.ticktally.png")
	@remove_empty() { for d in "$$@"; do \
	    if [ -d "$(PREFIX)/$$d" ] && [ ! -L "$(PREFIX)/$$d" ] && rmdir "$(PREFIX)/$$d" 2>/dev/null; then \
	      echo "rmdir $(PREFIX)/$$d"; fi; done; }; \
	remove_empty $(INSTALL_ICON_DIRS); \
	hicolor="$(PREFIX)/share/icons/hicolor"; \
	if [ -f "$$hicolor/icon-theme.cache" ]; then \
	  if [ "$$(ls -A "$$hicolor")" = icon-theme.cache ]; then \
	    echo "rm -f $$hicolor/icon-theme.cache"; rm -f "$$hicolor/icon-theme.cache"; \
	  elif command -v gtk-update-icon-cache >/dev/null; then \
	    gtk-update-icon-cache --quiet --force --ignore-theme-index "$$hicolor"; fi; fi; \
	remove_empty $(INSTALL_OUTER_DIRS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
