/*
 * Tests a band matrix with its LU solver and the interpolating spline from the same library. The
 * matrix tests solve a small system whose answer is known by hand and probe the edges of the band.
 * The spline tests compare against reference tables, straight lines and polylines, then check
 * which points and boundary settings are refused. A spline takes its boundary conditions first and
 * its points second, and refused points leave it empty, in which state it evaluates to NaN.
 */
#include "bases/bandmatrix.h"
#include "bases/spline.h"
#include "splinereference.h"
#include "testenvironment.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The tolerance is relative for large values and absolute below 1: with 1e-14, an expected 14
// allows 1.4e-13 and an expected 0 allows 1e-14. A NaN result fails, because comparisons with NaN
// are false.
bool close(double actual, double expected, double relative)
{
    return std::fabs(actual - expected) <= relative * std::max(1.0, std::fabs(expected));
}

// 4 1 0 / 1 4 1 / 0 1 4
pelu::band_matrix tridiagonal()
{
    pelu::band_matrix a(3, 1, 1);
    for (int i = 0; i < 3; ++i)
        a(i, i) = 4;
    for (int i = 0; i < 2; ++i) {
        a(i, i + 1) = 1;
        a(i + 1, i) = 1;
    }
    // The diagonal outweighs its neighbours in every row, so the matrix can be decomposed without
    // a division by zero.
    return a;
}

// QCOMPARE and QVERIFY2 return from this helper only, so the calling test runs on after a failure,
// though it is still marked as failed.
void compareVectors(const std::vector<double>& actual, const std::vector<double>& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        QVERIFY2(close(actual[i], expected[i], 1e-14), qPrintable(QString::number(actual[i], 'g', 17)));
}

} // namespace

class TestSpline : public QObject
{
    Q_OBJECT
private slots:
    void bandMatrixSolves();
    void bandMatrixRefusesOutsideBand();
    void references_data();
    void references();
    void threePointsMakeALine_data();
    void threePointsMakeALine();
    void polylineExtrapolatesEndSegments();
    void refusedPoints_data();
    void refusedPoints();
    void boundaryOnlyWhileEmpty();
};

void TestSpline::bandMatrixSolves()
{
    pelu::band_matrix a = tridiagonal();
    QCOMPARE(a.dim(), 3);
    QCOMPARE(a.num_upper(), 1);
    QCOMPARE(a.num_lower(), 1);
    // A·(1, 2, 3) = (6, 12, 14)
    compareVectors(a.lu_solve({6, 12, 14}, false), {1, 2, 3});
    // The factors stay in place: solving again without decomposing.
    compareVectors(a.lu_solve({6, 12, 14}, true), {1, 2, 3});
    // A new right-hand side with the old factors. The rows give 4·(-1) + 0.5 = -3.5, -1 + 2 + 2 =
    // 3 and 0.5 + 8 = 8.5.
    compareVectors(a.lu_solve({-3.5, 3, 8.5}, true), {-1, 0.5, 2});

    // The same steps by hand, and a right-hand side of the wrong length.
    pelu::band_matrix b = tridiagonal();
    // The triangular solves work on the factors, so the decomposition must come first, then the
    // lower solve, then the upper one on its result.
    b.lu_decompose();
    compareVectors(b.r_solve(b.l_solve({6, 12, 14})), {1, 2, 3});
    // A wrong length is answered with an empty vector and not with an exception, unlike a wrong
    // index.
    QVERIFY(b.lu_solve({1, 2}, true).empty());
    QVERIFY(b.l_solve({1, 2, 3, 4}).empty());
}

void TestSpline::bandMatrixRefusesOutsideBand()
{
    pelu::band_matrix a = tridiagonal();
    // Lies inside the 3 by 3 matrix but two places above the diagonal, where a band of width 1
    // stores nothing. The next two are refused for leaving the matrix itself.
    QVERIFY_EXCEPTION_THROWN(a(0, 2), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(a(3, 3), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(a(-1, 0), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(a.saved_diag(3), std::out_of_range);
    // Size 0 is refused here although a default-constructed matrix has it. The failed call must
    // leave the values intact, as the checks after the next resize show.
    QVERIFY_EXCEPTION_THROWN(a.resize(0, 1, 1), std::invalid_argument);
    QCOMPARE(pelu::band_matrix().dim(), 0);

    // Growing keeps the values the new shape still holds.
    a.resize(4, 2, 1);
    // The new shape has two upper diagonals, so (0, 2), refused before, is now readable. It and
    // the added row start at zero.
    QCOMPARE(a(1, 1), 4.0);
    QCOMPARE(a(2, 1), 1.0);
    QCOMPARE(a(0, 2), 0.0);
    QCOMPARE(a(3, 3), 0.0);
}

void TestSpline::references_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<double>("leftValue");
    QTest::addColumn<int>("right");
    QTest::addColumn<double>("rightValue");
    QTest::addColumn<bool>("forceLinear");
    QTest::addColumn<bool>("cubic");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");

    using namespace SplineReference;
    // The boundary kinds travel through the table as plain int, which needs no metatype
    // declaration; references() casts them back.
    const int second = pelu::spline::second_derivative;
    const int first = pelu::spline::first_derivative;
    for (const Point& p : natural)
        QTest::newRow(p.name) << second << 0.0 << second << 0.0 << false << true << p.x << p.y;
    for (const Point& p : firstDerivative)
        QTest::newRow(p.name) << first << leftSlope << first << rightSlope << false << true << p.x << p.y;
    // Same end slopes as the rows before, but with forceLinear set, which has its own reference
    // table.
    for (const Point& p : firstDerivativeLinear)
        QTest::newRow(p.name) << first << leftSlope << first << rightSlope << true << true << p.x << p.y;
    for (const Point& p : polyline)
        QTest::newRow(p.name) << second << 0.0 << second << 0.0 << false << false << p.x << p.y;
}

void TestSpline::references()
{
    QFETCH(int, left);
    QFETCH(double, leftValue);
    QFETCH(int, right);
    QFETCH(double, rightValue);
    QFETCH(bool, forceLinear);
    QFETCH(bool, cubic);
    QFETCH(double, x);
    QFETCH(double, expected);

    pelu::spline s;
    // The boundary has to be set before the points, because a spline that already holds points
    // refuses it.
    QVERIFY(s.set_boundary(pelu::spline::bd_type(left), leftValue, pelu::spline::bd_type(right), rightValue,
                           forceLinear));
    QVERIFY(s.set_points(SplineReference::x, SplineReference::y, cubic));
    const double actual = s(x);
    QVERIFY2(close(actual, expected, 1e-12),
             qPrintable(QStringLiteral("%1 instead of %2").arg(actual, 0, 'g', 17).arg(expected, 0, 'g', 17)));
}

void TestSpline::threePointsMakeALine_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    QTest::newRow("first point exactly") << 0.0 << 0.0;
    QTest::newRow("inner point") << 0.5 << 0.5;
    QTest::newRow("between points") << 0.25 << 0.25;
    QTest::newRow("last point") << 1.0 << 1.0;
    QTest::newRow("beyond the end") << 2.0 << 2.0;
    QTest::newRow("before the start") << -1.0 << -1.0;
}

// All points lie on y = x, so cubic and linear mode must agree, inside the range as well as beyond
// both ends.
void TestSpline::threePointsMakeALine()
{
    QFETCH(double, x);
    QFETCH(double, expected);
    for (bool cubic : {true, false}) {
        pelu::spline s;
        QVERIFY(s.set_points({0, 0.5, 1}, {0, 0.5, 1}, cubic));
        QVERIFY(close(s(x), expected, 1e-15));
    }
    pelu::spline s;
    s.set_points({0, 0.5, 1}, {0, 0.5, 1});
    // NaN fails every comparison in a search for the segment, so it must neither select a wrong
    // one nor come back as a number.
    QVERIFY(std::isnan(s(notANumber)));
}

void TestSpline::polylineExtrapolatesEndSegments()
{
    pelu::spline s;
    QVERIFY(s.set_points({0, 1, 3}, {0, 10, 0}, false));
    // The end segments continue with their own slopes, 10 and -5: one step before the start gives
    // -10, and two steps past (3, 0) give -10 as well.
    QCOMPARE(s(-1), -10.0);
    QCOMPARE(s(5), -10.0);
    QCOMPARE(s(2), 5.0);
}

void TestSpline::refusedPoints_data()
{
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<std::vector<double>>("y");

    // Three points are the minimum, and x must rise strictly, so equal neighbours are refused like
    // falling ones.
    QTest::newRow("two points") << std::vector<double>{0, 1} << std::vector<double>{0, 1};
    QTest::newRow("no points") << std::vector<double>{} << std::vector<double>{};
    QTest::newRow("descending x") << std::vector<double>{2, 1, 0} << std::vector<double>{0, 1, 2};
    QTest::newRow("unsorted x") << std::vector<double>{0, 2, 1} << std::vector<double>{0, 1, 2};
    QTest::newRow("repeated x") << std::vector<double>{0, 1, 1, 2} << std::vector<double>{0, 1, 2, 3};
    // A test for "not greater" would let NaN through, since each comparison with it is false.
    // Order has to be confirmed, not merely not denied.
    QTest::newRow("NaN x") << std::vector<double>{0, notANumber, 2} << std::vector<double>{0, 1, 2};
    QTest::newRow("more y than x") << std::vector<double>{0, 1, 2} << std::vector<double>{0, 1, 2, 3};
}

void TestSpline::refusedPoints()
{
    QFETCH(std::vector<double>, x);
    QFETCH(std::vector<double>, y);
    for (bool cubic : {true, false}) {
        pelu::spline s;
        // Loads a valid curve first, so the checks below show that refused points also discard the
        // old curve instead of leaving it in use.
        QVERIFY(s.set_points({0, 1, 2}, {0, 1, 4}, cubic));
        QVERIFY(!s.set_points(x, y, cubic));
        QVERIFY(s.empty());
        QVERIFY(std::isnan(s(0.5)));
    }
    QVERIFY(std::isnan(pelu::spline()(1.0)));
}

void TestSpline::boundaryOnlyWhileEmpty()
{
    pelu::spline s;
    // 3 is not accepted as a boundary kind, even though the spline is still empty.
    QVERIFY(!s.set_boundary(pelu::spline::bd_type(3), 0, pelu::spline::second_derivative, 0));
    QVERIFY(s.set_points({0, 1, 2}, {0, 1, 0}));
    QVERIFY(!s.set_boundary(pelu::spline::first_derivative, 5, pelu::spline::first_derivative, 5));
    // Still the natural spline: the middle is its peak by symmetry.
    QVERIFY(close(s(1), 1, 1e-15));
    // The curve passes through (1, 1) under either boundary, so symmetry is the telling check. The
    // natural spline gives 0.6875 at both places, while a slope of 5 at both ends would tilt the
    // curve and make them differ.
    QVERIFY(close(s(0.5), s(1.5), 1e-15));
}

QUARN_TEST_MAIN(TestSpline)
#include "tst_spline.moc"
