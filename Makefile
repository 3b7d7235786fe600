# Development tasks. Every R process runs without the JIT so that all byte
# code it meets comes from tavik.
export R_ENABLE_JIT := 0

R ?= R
RSCRIPT ?= Rscript
INSTALL_LOG := install.log

# LIB=dir installs into that library and runs the tests and scripts against
# it, leaving the default library alone (several checkouts side by side).
ifdef LIB
INSTALL_TO := -l $(LIB)
export R_LIBS := $(LIB)$(if $(R_LIBS),:$(R_LIBS))
endif

.PHONY: install install-strict install-debug demo test test-debug lintr s7 test-r test-rs check-r

install:
	$(R) CMD INSTALL $(INSTALL_TO) .

# Installs with the user Makevars tools/$(1), failing on any compiler
# warning from src/.
define install_checked
	R_MAKEVARS_USER="$(CURDIR)/tools/$(1)" $(R) CMD INSTALL $(INSTALL_TO) --preclean . > $(INSTALL_LOG) 2>&1 \
		|| { cat $(INSTALL_LOG); exit 1; }
	@if grep -E '(^|/)src/[^:]*:[0-9]+(:[0-9]+)?: warning:|^[^/ ]*\.(cpp|h|c):[0-9]+(:[0-9]+)?: warning:' $(INSTALL_LOG); then \
		echo "compiler warnings in src/ (see $(INSTALL_LOG))"; exit 1; \
	fi
endef

# Build with -Wall -Wextra.
install-strict:
	$(call install_checked,strict.mk)
	@echo "installed without compiler warnings"

# The strict build with the library's internal checks on (TAVIK_DEBUG).
install-debug:
	$(call install_checked,debug.mk)
	@grep -q -- '-DTAVIK_DEBUG' $(INSTALL_LOG) || { echo "TAVIK_DEBUG not set (see $(INSTALL_LOG))"; exit 1; }
	@echo "installed the debug build without compiler warnings"

demo: install
	$(RSCRIPT) inst/scripts/demo.R

# lintr for the linter tests (tools/lintr.sh): quick when it is there; when
# it cannot be installed, make test stops here.
lintr:
	RSCRIPT="$(RSCRIPT)" sh tools/lintr.sh

# S7 for the tests of S7 code (tools/s7.sh): when it cannot be installed,
# those tests are skipped.
s7:
	RSCRIPT="$(RSCRIPT)" sh tools/s7.sh

test: install-strict lintr s7
	$(RSCRIPT) tests/run-tests.R

# The whole suite against the debug build.
test-debug: install-debug lintr s7
	$(RSCRIPT) tests/run-tests.R

# The whole suite on another R, in a Debian root that tools/rroot.sh makes
# once from Debian's archive and then reuses (as root): SUITE=trixie is
# R 4.5, SUITE=sid the newest R. test-rs runs it on both.
SUITE ?= sid
test-r:
	sh tools/rroot.sh $(SUITE) test

test-rs:
	sh tools/rroot.sh trixie test
	sh tools/rroot.sh sid test

# R CMD check --as-cran in the root: fails on an ERROR, a WARNING or a NOTE
# about compiled code (non-API entry points).
check-r:
	sh tools/rroot.sh $(SUITE) check
