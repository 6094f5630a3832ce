# Everything is set up from nothing: `make demo` and `make test` are all a newcomer needs.

# Python 3.12: from PATH when it runs, else from pyenv.
PYTHON ?= $(shell \
  if python3.12 -V >/dev/null 2>&1; then echo python3.12; \
  elif p=$$(pyenv prefix 3.12 2>/dev/null) && [ -x "$$p/bin/python3.12" ]; then echo "$$p/bin/python3.12"; \
  else ls -d $$(pyenv root 2>/dev/null)/versions/3.12*/bin/python3.12 2>/dev/null | tail -n 1; fi)

VENV      := .venv
VENV_16   := .venv-sklearn16
DEPS      := numpy scipy scikit-learn joblib pandas pytest cloudpickle dask distributed
BUILD_DEPS := scikit-build-core 'pybind11>=3' cmake ninja clang-format==18.1.8
# WERROR=1 turns compiler warnings into errors (CI sets it).
WERROR    ?= 0
CMAKE_OPTS := -C cmake.define.DORV_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)
CXX_SOURCES = $(shell find src -name '*.cpp' -o -name '*.hpp')
SOURCES   := $(shell find src cmake -type f) CMakeLists.txt pyproject.toml
WHEEL_DIR := dist

.PHONY: all build demo test test-latest test-floor bench format format-check clean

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

$(WHEEL_DIR)/.built: $(VENV)/.ready $(SOURCES)
	rm -f $(WHEEL_DIR)/dorv-*.whl
	$(VENV)/bin/pip wheel -q --no-build-isolation --no-deps $(CMAKE_OPTS) -w $(WHEEL_DIR) .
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

bench: build
	$(VENV)/bin/python benchmarks/run.py
	$(VENV)/bin/python benchmarks/busy_thread.py

# C++ sources in the style of .clang-format.
format: $(VENV)/.ready
	@$(VENV)/bin/clang-format -i $(CXX_SOURCES)

format-check: $(VENV)/.ready
	@$(VENV)/bin/clang-format --dry-run --Werror $(CXX_SOURCES) && echo "C++ sources formatted"

clean:
	rm -rf build $(WHEEL_DIR) $(VENV) $(VENV_16)
