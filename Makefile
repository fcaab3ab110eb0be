# The commands a user needs. `make report` prints this machine's report;
# `make check` installs what the tests need, builds every target and runs every test.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
# Recipes that run make themselves must not print "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all native test report check deps build-deps windows wine32-root systemd-root install fuzz compare deb release clean

all: native

# Every build waits for the packages it needs, also under make -j.
native: build-deps
	@bash scripts/configure.sh native $(BUILD) >/dev/null
	cmake --build $(BUILD)

# The native tree's whole suite, as a developer runs it: every case, then a
# summary that lists each skipped case with its reason. The Windows trees'
# cases run too where `make windows` built them; they skip, saying so, where
# it did not.
test: deps
	@bash scripts/configure.sh native $(BUILD) >/dev/null
	cmake --build $(BUILD)
	@bash scripts/check-suite.sh $(BUILD)

# Only the report on standard output: the build of the tool alone is silent
# unless it fails, and then its log goes to standard error.
report:
	@bash scripts/report.sh $(BUILD)

build-deps:
	@bash scripts/install-deps.sh build

deps: build-deps
	@bash scripts/install-deps.sh

windows: deps
	bash scripts/build-windows.sh

# The root of the 32-bit Wine, outside the clone (scripts/wine32-root.sh).
# Where this machine cannot have it, it says why; the wine32 cases then show
# as one skipped case with that reason.
wine32-root: deps
	bash scripts/wine32-root.sh || [ $$? -eq 77 ]

# The Debian root with systemd that the real-systemd tests boot in a container,
# outside the clone (scripts/systemd-root.sh). Where this machine cannot have
# it, it says why; those cases then skip with that reason.
systemd-root: deps
	bash scripts/systemd-root.sh || [ $$? -eq 77 ]

# The packages first, then the 32-bit Wine's root (the i686 build lists its
# cases under that Wine) and the systemd root, then the builds. Then the sanitizer suite and the
# fuzz smoke, the package and release checks, and the plain suite, whose
# summary is printed last, before the time of each phase (scripts/check.sh).
check: deps
	@bash scripts/check.sh $(BUILD)

# The tool, stripped, and its manual page, from a release build of their own:
# no test, no benchmark, no debug information.
install: build-deps
	cmake -S . -B build-install -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-install -j $(JOBS) --target lystrel
	cmake --install build-install --strip

# Every fuzz target for five minutes (LYSTREL_FUZZ_SECONDS to change that).
fuzz:
	@bash scripts/fuzz.sh long

# The Linux address text and local time against Wine's with a long random stream (scripts/compare-long.sh).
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
