"""Runs every benchmarks/bench_*.py and prints dorv's time beside its comparison's.

ratio = comparison time / dorv time: above 1 means dorv is faster.
Usage: python benchmarks/run.py [substring-of-case-name ...]
"""
import importlib.util
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from _timing import compare  # noqa: E402


def load_cases():
    for path in sorted(pathlib.Path(__file__).parent.glob("bench_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        yield from module.cases()


def fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.1f} ns"


def main(filters):
    print(f"{'case':<52} {'dorv':>11} {'comparison':>11}  {'ratio':>6}  comparison is")
    for case in load_cases():
        if filters and not any(f in case.name for f in filters):
            continue
        ours, theirs = compare(case.ours, case.theirs, check=case.check)
        print(f"{case.name:<52} {fmt(ours):>11} {fmt(theirs):>11}  {theirs / ours:6.2f}  {case.baseline}",
              flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
