"""How every benchmark writes its ratios and its target lines, so that a
missed target stands out and ratios read the same everywhere."""


def times(ratio, digits=2, width=0):
    """A ratio as the benchmarks write it: times(2.5) -> '2.50×'; width
    right-aligns the number for columns."""
    return f"{ratio:{width}.{digits}f}×"


def versus(seconds, other_seconds, other, digits=2, width=0):
    """'N× faster than other' or 'N× slower than other', N at least 1."""
    if seconds <= other_seconds:
        return f"{times(other_seconds / seconds, digits, width)} faster than {other}"
    return f"{times(seconds / other_seconds, digits, width)} slower than {other}"


def target_line(ratio, target, text, at_most=False):
    """One target, marked: 'met     text (target: at least 20×)' when ratio
    reaches target, 'MISSED  text (...)' otherwise. Higher ratios are better
    unless at_most (a time over a floor, say); text says what the ratio is
    (usually through times() or versus())."""
    met = ratio <= target if at_most else ratio >= target
    mark = "met" if met else "MISSED"
    bound = "at most" if at_most else "at least"
    return f"{mark:<7} {text} (target: {bound} {target:g}×)"
