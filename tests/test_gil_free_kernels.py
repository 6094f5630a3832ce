"""The GIL-free kernels of every family beside a thread that runs Python all the time."""
import pytest

from long_calls import CALLS


@pytest.mark.parametrize("call", CALLS, ids=list(CALLS))
def test_busy_thread_runs_beside_the_kernels_and_changes_no_result(call, serves_other_threads, same_result):
    alone = CALLS[call]()
    beside, stamps = serves_other_threads(CALLS[call], busy=True)
    assert stamps
    same_result(beside, alone)
