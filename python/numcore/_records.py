"""Argument checks shared by the package's modules (internal)."""

import numbers


def number(name, value):
    """value as a float; TypeError naming the parameter otherwise."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %r" % (name, value))
    return float(value)


def check_callable(progress):
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable or None, got %r" % (type(progress).__name__,))
