# Everything is set up from nothing: `make demo` and `make test` are all a newcomer needs.

# Python 3.12: from PATH when it runs, else from pyenv.
PYTHON ?= $(shell \
  if python3.12 -V >/dev/null 2>&1; then echo python3.12; \
  elif p=$$(pyenv prefix 3.12 2>/dev/null) && [ -x "$$p/bin/python3.12" ]; then echo "$$p/bin/python3.12"; \
  else ls -d $$(pyenv root 2>/dev/null)/versions/3.12*/bin/python3.12 2>/dev/null | tail -n 1; fi)

VENV      := .venv
VENV_16   := .venv-sklearn16
VENV_SAN  := .venv-sanitize
DEPS      := numpy scipy scikit-learn joblib pandas pytest cloudpickle dask distributed
BUILD_DEPS := scikit-build-core 'pybind11>=3' cmake ninja clang-format==18.1.8
# WERROR=1 turns compiler warnings into errors (CI sets it).
WERROR    ?= 0
CMAKE_OPTS := -C cmake.define.DORV_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)
CXX_SOURCES = $(shell find src -name '*.cpp' -o -name '*.hpp')
SOURCES   := $(shell find src cmake -type f) CMakeLists.txt pyproject.toml
WHEEL_DIR := dist
# The build under AddressSanitizer and UndefinedBehaviorSanitizer: its own CMake folder, wheel and venv.
# The runtimes are preloaded into Python (not instrumented) as the compiler names them; PYTHONMALLOC=malloc
# lets them see the memory of small Python objects too. A report aborts the process that meets it, and
# Python's fault handler names the test. ASan's go to SAN_DIR/reports, from pytest and from each process a
# test starts, and fail the run; the only lines that pass are its notes on the impossible sizes some tests
# ask for (allocator_may_return_null=1 turns those into MemoryError). UBSan's go to stderr, which pytest
# leaves uncaptured (--capture=sys).
SAN_DIR   := build/sanitize
SAN_OPTS  := -C cmake.define.DORV_SANITIZE=ON -C build-dir=$(SAN_DIR)/cmake -C install.strip=false
SAN_ENV    = LD_PRELOAD="$(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:allocator_may_return_null=1:log_path=$(CURDIR)/$(SAN_DIR)/reports/asan \
  UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1 \
  PYTHONMALLOC=malloc

.PHONY: all build demo test test-latest test-floor test-sanitize bench format format-check clean

all: build

$(VENV)/.ready: Makefile
	@test -n "$(PYTHON)" || { echo "Python 3.12 not found" >&2; exit 1; }
	$(PYTHON) -m venv $(VENV)
	$(VENV)/bin/pip install -q -U pip
	$(VENV)/bin/pip install -q $(DEPS) $(BUILD_DEPS)
	touch $@

# The floor of the supported scikit-learn releases.
$(VENV_16)/.ready: Makefile
	@test -n "$(PYTHON)" || { echo "Python 3.12 not found" >&2; exit 1; }
	$(PYTHON) -m venv $(VENV_16)
	$(VENV_16)/bin/pip install -q -U pip
	$(VENV_16)/bin/pip install -q $(filter-out scikit-learn,$(DEPS)) 'scikit-learn==1.6.*'
	touch $@

$(VENV_SAN)/.ready: Makefile
	@test -n "$(PYTHON)" || { echo "Python 3.12 not found" >&2; exit 1; }
	$(PYTHON) -m venv $(VENV_SAN)
	$(VENV_SAN)/bin/pip install -q -U pip
	$(VENV_SAN)/bin/pip install -q $(DEPS)
	touch $@

# pip -v shows the build as it goes: CMake's configuration, then ninja's [done/total] line per object.
$(WHEEL_DIR)/.built: $(VENV)/.ready $(SOURCES)
	rm -f $(WHEEL_DIR)/dorv-*.whl
	$(VENV)/bin/pip wheel -v --no-build-isolation --no-deps $(CMAKE_OPTS) -w $(WHEEL_DIR) .
	touch $@

build: $(WHEEL_DIR)/.built
	$(VENV)/bin/pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/dorv-*.whl

demo: build
	$(VENV)/bin/python examples/demo.py

test-latest: build
	$(VENV)/bin/python -m pytest -q tests

test-floor: $(WHEEL_DIR)/.built $(VENV_16)/.ready
	$(VENV_16)/bin/pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/dorv-*.whl
	$(VENV_16)/bin/python -m pytest -q tests

# The whole suite on the newest scikit-learn and on the newest 1.6.x.
test: test-latest test-floor

# Shown as it goes, as the main build is: the sanitizer build takes many minutes.
$(SAN_DIR)/dist/.built: $(VENV)/.ready $(SOURCES)
	rm -f $(SAN_DIR)/dist/dorv-*.whl
	$(VENV)/bin/pip wheel -v --no-build-isolation --no-deps $(CMAKE_OPTS) $(SAN_OPTS) -w $(SAN_DIR)/dist .
	touch $@

# The whole suite once, on the newest scikit-learn, with the build under the sanitizers.
test-sanitize: $(SAN_DIR)/dist/.built $(VENV_SAN)/.ready
	$(VENV_SAN)/bin/pip install -q --force-reinstall --no-deps $(SAN_DIR)/dist/dorv-*.whl
	rm -rf $(SAN_DIR)/reports && mkdir -p $(SAN_DIR)/reports
	$(SAN_ENV) $(VENV_SAN)/bin/python -m pytest -q --capture=sys tests || status=$$?; \
	  if cat $(SAN_DIR)/reports/* 2>/dev/null | grep -v 'AddressSanitizer failed to allocate 0x' >&2; then \
	    echo "sanitizer reports above" >&2; exit 1; fi; \
	  exit $${status:-0}

bench: build
	$(VENV)/bin/python benchmarks/run.py
	$(VENV)/bin/python benchmarks/busy_thread.py

# C++ sources in the style of .clang-format.
format: $(VENV)/.ready
	@$(VENV)/bin/clang-format -i $(CXX_SOURCES)

format-check: $(VENV)/.ready
	@$(VENV)/bin/clang-format --dry-run --Werror $(CXX_SOURCES) && echo "C++ sources formatted"

clean:
	rm -rf build $(WHEEL_DIR) $(VENV) $(VENV_16) $(VENV_SAN)
