# Development tasks. Every R process runs without the JIT so that all byte
# code it meets comes from tavik.
export R_ENABLE_JIT := 0

R ?= R
RSCRIPT ?= Rscript
INSTALL_LOG := install.log

.PHONY: install install-strict demo test

install:
	$(R) CMD INSTALL .

# Build with -Wall -Wextra and fail on any compiler warning from src/.
install-strict:
	R_MAKEVARS_USER="$(CURDIR)/tools/strict.mk" $(R) CMD INSTALL --preclean . > $(INSTALL_LOG) 2>&1 \
		|| { cat $(INSTALL_LOG); exit 1; }
	@if grep -E '(^|/)src/[^:]*:[0-9]+(:[0-9]+)?: warning:|^[^/ ]*\.(cpp|h|c):[0-9]+(:[0-9]+)?: warning:' $(INSTALL_LOG); then \
		echo "compiler warnings in src/ (see $(INSTALL_LOG))"; exit 1; \
	fi
	@echo "installed without compiler warnings"

demo: install
	$(RSCRIPT) inst/scripts/demo.R

test: install-strict
	$(RSCRIPT) tests/run-tests.R
