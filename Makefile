# The commands a user needs. `make report` prints this machine's report;
# `make check` installs what the tests need, builds every target and runs every test.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
# Recipes that run make themselves must not print "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all native report check deps build-deps windows install fuzz compare deb release clean

all: native

# Every build waits for the packages it needs, also under make -j.
native: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Only the report on standard output: the build of the tool alone is silent
# unless it fails, and then its log goes to standard error.
report:
	@bash scripts/report.sh $(BUILD)

build-deps:
	@bash scripts/install-deps.sh build

deps: build-deps
	bash scripts/install-deps.sh

windows: deps
	bash scripts/build-windows.sh

# The packages first, then the builds. The 32-bit Wine root is made (or found)
# before any suite runs, so that its set-up never runs beside a suite; where
# this machine cannot have it, the script says why and the wine32 cases report
# themselves skipped. Then the sanitizer suite and the fuzz smoke, the package
# and release checks, and the plain suite, whose summary is printed last.
check: deps
	$(MAKE) native windows
	bash scripts/wine32.sh setup || [ $$? -eq 77 ]
	bash scripts/check-extra.sh
	bash scripts/check-package.sh $(BUILD)/bench/lystrel_load
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

install: native
	cmake --install $(BUILD)

# Every fuzz target for five minutes (LYSTREL_FUZZ_SECONDS to change that).
fuzz:
	@bash scripts/fuzz.sh long

# Our Win32 layer against Wine's with a long random stream (scripts/compare-long.sh).
compare: native windows
	@bash scripts/compare-long.sh $(BUILD)

# The Debian package of the commit checked out, into dist/.
deb:
	@bash scripts/release.sh deb

# dist/: the Windows zip, the Debian package and SHA256SUMS of the commit checked out.
release:
	@bash scripts/release.sh

clean:
	rm -rf $(BUILD) build-* dist
