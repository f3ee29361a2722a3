/*
 * Checks that TableColumnDevice works both ways for one configured column: a bare number or text
 * goes out tagged with the column number, and a tagged number goes out bare if its tag matches.
 * One device is taken through the default column and then a configured one, with a separate spy
 * for each output overload.
 */
#include "devices/general/tablecolumndevice.h"
#include "testenvironment.h"

#include <QSignalSpy>

class TestTableColumnDevice : public QObject
{
    Q_OBJECT
private slots:
    void tagsAndPicks();
};

void TestTableColumnDevice::tagsAndPicks()
{
    TableColumnDevice device;
    QCOMPARE(device.params().size(), 1);
    QCOMPARE(device.params().first()->raw(), QStringLiteral("0"));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "input(QString)", "input(int,double)"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(int,QString)", "output(int,double)", "output(double)"}));
    QCOMPARE(TableColumnDevice::typeInfo().categories, QStringList{"filesystem"});

    QSignalSpy tagged(&device, QOverload<int, double>::of(&TableColumnDevice::output));
    QSignalSpy taggedText(&device, QOverload<int, QString>::of(&TableColumnDevice::output));
    QSignalSpy picked(&device, QOverload<double>::of(&TableColumnDevice::output));

    // Before the first initialisation the column is the default 0.
    device.input(1.0);
    QCOMPARE(tagged.takeFirst(), (QList<QVariant>{0, 1.0}));

    device.setParam(QStringLiteral("Channel"), QStringLiteral("4"));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("#4"));
    // With column 4 configured, the pair (4, 1.5) comes out as 1.5 and the pair (3, 2.5) is
    // dropped, hence the single entry.
    device.input(4, 1.5);
    device.input(3, 2.5);
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first().first().toDouble(), 1.5);
    device.input(7.0);
    QCOMPARE(tagged.takeFirst(), (QList<QVariant>{4, 7.0}));
    device.input(QStringLiteral("x"));
    QCOMPARE(taggedText.takeFirst(), (QList<QVariant>{4, QStringLiteral("x")}));
}

QUARN_TEST_MAIN(TestTableColumnDevice)
#include "tst_tablecolumndevice.moc"
