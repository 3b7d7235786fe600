# User Makevars for development builds: turn on warnings so that the
# install log can be checked for them. Not part of the package build.
CXXFLAGS += -Wall -Wextra
CXX17FLAGS += -Wall -Wextra
CFLAGS += -Wall -Wextra
