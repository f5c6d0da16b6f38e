# Thin wrapper over CMake. `make check` is what CI runs.
JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN  ?= build-asan
DEMO  ?= build-demo
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps build build-asan test test-asan check check-loaded bench clean demo

all: build

deps:
	bash scripts/install-deps.sh

# The tests run against an optimised build without debug information (the
# sanitizer build keeps both, and the assertions); BUILD_TYPE=RelWithDebInfo
# gives a build to debug in.
BUILD_TYPE ?= Release

build:
	cmake -S . -B $(BUILD) -DKAVRO_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASAN) -DKAVRO_SANITIZE=ON -DKAVRO_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN) -j $(JOBS)

# The .phpt tests run with PHP's run-tests.php against the module just built.
test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure
	cmake --build $(BUILD) --target phpt

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest -j $(JOBS) --output-on-failure
	cmake --build $(ASAN) --target phpt

# Everything: dependencies, the normal build and tests, then the sanitizer build and tests.
check: deps
	$(MAKE) test
	$(MAKE) test-asan

# `make check` beside LOAD_CPUS busy processes (stress-ng): the tests wait
# for events, never for fixed times, so a loaded machine must not fail them.
LOAD_CPUS ?= 16
check-loaded:
	bash scripts/install-deps.sh check stress
	stress-ng --cpu $(LOAD_CPUS) --quiet & load=$$!; \
		$(MAKE) check; status=$$?; \
		kill $$load; wait $$load; exit $$status

bench:
	cmake -S . -B build-bench -DKAVRO_BENCH=ON -DKAVRO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS)
	@echo "benchmarks built in build-bench/bench/"

# What `make demo` and `make install` build: the module, its database tool,
# and the libraries the module loads at run time from [MAIN] LIBDIR (never
# linked into it): the two PDF libraries and the image library of QR codes,
# all three in $(DEMO)/pdflib/.
DEMO_TARGETS := php_kavro64 kavro64_mkdb kavro_pdf_runtime kavro_img_runtime

# Runs the demo (a small database with Cyrillic records) with what it needs
# only: the packages of the module and of its run-time libraries, and a
# release build of the module, its database tool and those libraries,
# without the tests.
demo:
	bash scripts/install-deps.sh demo
	cmake -S . -B $(DEMO) -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF -DKAVRO_WERROR=$(WERROR)
	cmake --build $(DEMO) -j $(JOBS) --target $(DEMO_TARGETS)
	KAVRO64_MKDB=$(CURDIR)/$(DEMO)/php/kavro64_mkdb \
		php -n -d extension=$(CURDIR)/$(DEMO)/php/php_kavro64.so examples/demo.php

# Kavro64 side by side with SQLite FTS5 and Xapian on one synthetic catalogue
# of RECORDS records (bench/php_compare_bench.php; RECORDS=100000 is the run
# of the table in docs/BENCHMARKS.md); the module and the Xapian program are built in
# release mode. Never run by `make check`.
BENCH_BUILD ?= build-bench
RECORDS ?= 3000
.PHONY: bench-compare install
bench-compare: deps
	cmake -S . -B $(BENCH_BUILD) -DKAVRO_BENCH=ON -DKAVRO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target php_kavro64 kavro64_mkdb xapian_compare kavro_lookup
	KAVRO64_MKDB=$(CURDIR)/$(BENCH_BUILD)/php/kavro64_mkdb KAVRO64_XAPIAN=$(CURDIR)/$(BENCH_BUILD)/bench/xapian_compare \
		KAVRO64_LOOKUP=$(CURDIR)/$(BENCH_BUILD)/bench/kavro_lookup \
		php -n -d memory_limit=-1 -d extension=sqlite3 -d extension=$(CURDIR)/$(BENCH_BUILD)/php/php_kavro64.so \
		bench/php_compare_bench.php $(RECORDS)

# Installs the module the PHP way (as root): php_kavro64.so into PHP's
# extension folder, php/kavro64.ini into Debian's mods-available of that PHP
# version, enabled with phpenmod, so that scripts need no -d extension=; the
# database tool kavro64_mkdb into BINDIR, a folder of the PATH; and the
# run-time libraries into LIBDIR, the folder that [MAIN] LIBDIR of a main ini
# names. It builds only those, in release mode, in the demo's build folder.
# With DESTDIR the files go under that folder instead (a staged install, for
# a package): nothing is enabled there, which the system that gets the files
# does with phpenmod kavro64.
BINDIR ?= /usr/local/bin
LIBDIR ?= /usr/local/lib/kavro64
install:
	cmake -S . -B $(DEMO) -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF -DKAVRO_WERROR=$(WERROR)
	cmake --build $(DEMO) -j $(JOBS) --target $(DEMO_TARGETS)
	install -D -m 0644 $(DEMO)/php/php_kavro64.so "$(DESTDIR)$$(php-config --extension-dir)/php_kavro64.so"
	install -D -m 0755 $(DEMO)/php/kavro64_mkdb "$(DESTDIR)$(BINDIR)/kavro64_mkdb"
	install -D -m 0644 $(DEMO)/pdflib/libmupdf4fpc.so "$(DESTDIR)$(LIBDIR)/libmupdf4fpc.so"
	install -D -m 0644 $(DEMO)/pdflib/libqpdf4fpc.so "$(DESTDIR)$(LIBDIR)/libqpdf4fpc.so"
	install -D -m 0644 $(DEMO)/pdflib/libkavro64_img.so "$(DESTDIR)$(LIBDIR)/libkavro64_img.so"
	version=$$(php-config --version | cut -d. -f1,2) && \
		install -D -m 0644 php/kavro64.ini "$(DESTDIR)/etc/php/$$version/mods-available/kavro64.ini" && \
		if [ -z "$(DESTDIR)" ]; then phpenmod -v $$version kavro64 && php -m | grep -qx kavro64; fi
	@if [ -z "$(DESTDIR)" ]; then \
		echo "kavro64 is installed: php -m lists it, and $(BINDIR)/kavro64_mkdb makes databases"; \
	else \
		echo "kavro64 is staged under $(DESTDIR); enable it where it is installed with: phpenmod kavro64"; \
	fi
	@echo "for PDF documents and QR codes, a main ini names the run-time libraries with: LIBDIR=$(LIBDIR)/"

clean:
	rm -rf $(BUILD) $(ASAN) $(DEMO) build-bench
