# User Makevars for the debug build: the warning flags of the strict build,
# and TAVIK_DEBUG, which turns on the library's internal checks (every
# instruction put with the operands its layout gives). Not part of the
# package build.
include $(dir $(lastword $(MAKEFILE_LIST)))strict.mk
CXXFLAGS += -DTAVIK_DEBUG
CXX17FLAGS += -DTAVIK_DEBUG
