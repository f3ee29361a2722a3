#!/usr/bin/python3
"""Reference values for the sine and random generator tests.

Run with Debian's interpreter; paste the printed rows into the _data()
tables of tst_vectorsingenerator.cpp and tst_randomdevice.cpp.
The random values come from numpy's MT19937 seeded the classic way
(init_genrand with one 32-bit word), which is the standard seeding of a
32-bit Mersenne Twister from one value.
"""
import math

import numpy as np


def vector_sine(sampling_rate, frequency, periods, start_phase):
    count = math.ceil(periods * (sampling_rate / frequency))
    step = frequency / sampling_rate * 6.283185307179586
    phase = start_phase * 0.017453292519943295
    return [float(np.sin(i * step + phase)) for i in range(count)]


class Engine:
    def __init__(self, seed):
        self.state = np.random.RandomState(seed)

    def word(self):
        return int(self.state._bit_generator.random_raw())

    def canonical(self):
        low = float(self.word())
        high = float(self.word())
        value = (low + high * 4294967296.0) / 18446744073709551616.0
        return value if value < 1.0 else math.nextafter(1.0, 0.0)

    def uniform(self, minimum, maximum):
        lo, hi = min(minimum, maximum), max(minimum, maximum)
        return lo + (hi - lo) * self.canonical()

    def normal(self, mean, deviation):
        while True:
            x = 2 * self.canonical() - 1
            y = 2 * self.canonical() - 1
            r2 = x * x + y * y
            if not (r2 > 1 or r2 == 0):
                break
        return mean + y * math.sqrt(-2 * math.log(r2) / r2) * deviation


def show(values):
    return ", ".join(repr(v) for v in values)


print("vector sine 10 Hz sampling, 3 Hz, 1 period, phase 0:")
print(show(vector_sine(10, 3, 1, 0)))
print("vector sine 8 Hz sampling, 1 Hz, 2 periods, phase 90:")
print(show(vector_sine(8, 1, 2, 90)))
samples = vector_sine(48000, 440, 1, 45)
print("vector sine 48000 Hz sampling, 440 Hz, 1 period, phase 45: %d samples; 0, 54, last:" % len(samples))
print(show([samples[0], samples[54], samples[-1]]))

engine = Engine(12345)
print("uniform, seed 12345, minimum 10, maximum 5:")
print(show([engine.uniform(10, 5) for _ in range(5)]))
engine = Engine(2025)
print("normal, seed 2025, mean 50, deviation 15:")
print(show([engine.normal(50, 15) for _ in range(5)]))
engine = Engine(7)
print("uniform, seed 7, minimum -1e6, maximum 1e6:")
print(show([engine.uniform(-1e6, 1e6) for _ in range(3)]))
