#!/usr/bin/python3
"""Times numpy.fft.fft on the 4096 complex points that bench_fft's full
transform uses, for comparison on the same machine."""
import timeit

import numpy as np


def sample(n):
    return ((n * 37 + 11) % 101) / 50.0 - 1.0


points = 4096
x = np.array([complex(sample(n), sample(n + 1)) for n in range(points)])
np.fft.fft(x)
runs = 2000
best = min(timeit.repeat(lambda: np.fft.fft(x), number=runs, repeat=7)) / runs
print('numpy %s fft of %d complex points: %.2f us per transform' % (np.__version__, points, best * 1e6))
