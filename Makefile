# Shortcuts for the longer runs; the build itself is CMake's (see README.md).
.PHONY: fuzz faults

# Each fuzz target for 60 seconds (scripts/fuzz; FUZZ_SECONDS to change).
FUZZ_SECONDS ?= 60
fuzz:
	./scripts/fuzz --time $(FUZZ_SECONDS)

# The fault table: every fault row in the sandbox, printed and written to
# docs/faults.md (tests/faults/run).
faults:
	./tests/faults/run
