"""Stopping a solve or a pairing solve: KeyboardInterrupt from the progress
callable, SIGINT sent from another thread while the solver runs without the
GIL; each stops at the next iteration boundary with what it left attached,
and the interpreter goes on working.

The SIGINT tests hand the solver a builtin as progress callable (list.append
runs no Python code, so no bytecode boundary can turn the signal into
KeyboardInterrupt): only the solver's own signal check can stop it."""

import signal
import threading
import time

import pytest

import numcore

# A tolerance no run reaches, so only a stop ends it before the limit.
LONG = dict(L=16, N=128, T=0.05, U=3.0, n=0.9, tolerance=1e-300, max_iterations=200, threads=1)


class Sender:
    """From a thread of its own, waits until `seen` holds `after` progress
    records, then sends SIGINT to the main thread, once, and notes how many
    records there were when it had been sent."""

    def __init__(self, seen, after=1):
        self.seen = seen
        self.at_send = None

        def send():
            while len(seen) < after:
                time.sleep(0.0005)
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
            self.at_send = len(seen)
        self.thread = threading.Thread(target=send, daemon=True)
        self.thread.start()

    def calls_after(self):
        self.thread.join(timeout=10)
        return len(self.seen) - self.at_send


def still_usable():
    s = numcore.flex.solve(L=4, N=16, T=0.2, U=2.0, n=1.0)
    assert s.converged
    assert numcore.eliashberg.solve(s, ["d_x2y2"])["d_x2y2"].converged


def test_keyboard_interrupt_from_progress_stops_the_solve():
    def progress(record):
        if record.iteration == 2:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt) as caught:
        numcore.flex.solve(progress=progress, **LONG)
    s = caught.value.solution
    assert (s.iterations, s.stop_reason, s.converged) == (2, "stopped by caller", False)
    assert s.g.shape == (128, 16, 16) and len(s.history) == 2
    still_usable()


def test_other_exceptions_from_progress_carry_the_solution_too():
    def progress(record):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough") as caught:
        numcore.flex.solve(progress=progress, L=4, N=16, T=0.2, U=2.0, n=1.0)
    assert caught.value.solution.iterations == 1


def test_sigint_from_a_thread_stops_a_solve_within_one_iteration():
    seen = []
    sender = Sender(seen)
    with pytest.raises(KeyboardInterrupt) as caught:
        numcore.flex.solve(progress=seen.append, **LONG)
    s = caught.value.solution
    assert s.stop_reason == "stopped by caller" and s.iterations < LONG["max_iterations"]
    # The iteration running when the signal came is the last one: its record
    # is not handed to the callable (one more allowed for the delivery).
    assert sender.calls_after() <= 1
    assert len(s.history) == len(seen) + 1
    still_usable()


@pytest.fixture(scope="module")
def pairing_solution():
    return numcore.flex.solve(L=8, N=64, T=0.05, U=3.0, n=0.9, threads=1)


def test_keyboard_interrupt_from_progress_stops_a_pairing_solve(pairing_solution):
    records = []

    def progress(record):
        records.append(record)
        if record.channel == "s_ext" and record.iterations == 3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt) as caught:
        numcore.eliashberg.solve(pairing_solution, ["d_x2y2", "s_ext", "p"], threads=1, progress=progress)
    pairing = caught.value.pairing
    assert list(pairing) == ["d_x2y2", "s_ext"]  # p is never attempted
    assert pairing["d_x2y2"].converged and not pairing["d_x2y2"].stopped
    stopped = pairing["s_ext"]
    assert stopped.stopped and not stopped.converged and pairing.stopped and not pairing.converged
    assert stopped.iterations == 3 and stopped.gap.shape == (64, 8, 8)
    still_usable()


def test_sigint_from_a_thread_stops_a_pairing_solve(pairing_solution):
    seen = []
    sender = Sender(seen, after=2)
    with pytest.raises(KeyboardInterrupt) as caught:
        numcore.eliashberg.solve(pairing_solution, ["d_x2y2", "p"], tolerance=1e-300, threads=1,
                                 progress=seen.append)
    pairing = caught.value.pairing
    assert list(pairing) == ["d_x2y2"] and pairing["d_x2y2"].stopped
    assert sender.calls_after() <= 1
    assert pairing["d_x2y2"].iterations == seen[-1].iterations + 1
    still_usable()
