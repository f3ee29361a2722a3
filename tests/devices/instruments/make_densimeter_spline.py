#!/usr/bin/python3
# Densities of the default calibration table (50,1350;70,1250;80,1150;100,1000)
# through a natural cubic spline, for frequencies inside the table's range.
from scipy.interpolate import CubicSpline

spline = CubicSpline([50, 70, 80, 100], [1350, 1250, 1150, 1000], bc_type="natural")
for x in [50, 55.5, 62, 70, 74.25, 79.9, 88, 95.5, 100]:
    print(f'    QTest::newRow("{x} Hz") << {float(x)!r} << {float(spline(x))!r};')
