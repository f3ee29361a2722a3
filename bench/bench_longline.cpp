// Reads a configuration whose one flow sequence stands on one line of about
// 376 KB and 640 KB, in ASCII and with one "°" in a comment before it, the
// way a load reads a file (the compact tree) and the way an upgrade or a
// template reads one (the YAML library's tree). A text with a character
// outside ASCII has its positions counted in bytes: that must cost time in
// proportion to the text, as for ASCII, not to the square of the line.
//   bench_longline
// To compare with another build of the library, run the same binary with
// LD_LIBRARY_PATH pointing at that build's library folder.
//
// Measured (RelWithDebInfo, an 8-core machine at a load average of 16 to
// 23, best of three runs in one sitting, ms per read), the same binary with
// the library before the change (positions found by walking back to the
// line's start) and after it:
//                         compact tree          YAML library's tree
//                         before    after       before    after
//   376 KB, ASCII             32       26           20       19
//   376 KB, one "°"         2552       32         2392       23
//   640 KB, ASCII             97       73           32       44
//   640 KB, one "°"         6905       68         6880       54
// Before, one "°" made the read 80 to 200 times slower, growing with the
// square of the line; after, it costs what ASCII costs, within the noise.

#include "config/yamlfilereader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/// One flow sequence of short texts on one line of about `bytes` bytes,
/// after a comment line that holds `comment`.
QByteArray oneLongLine(int bytes, const QByteArray& comment)
{
    QByteArray text = "configVersion: 15\n# " + comment + "\nlist: [";
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += "item" + QByteArray::number(i) + ", ";
    return text + "last]\n";
}

} // namespace

class BenchLongLine : public QObject
{
    Q_OBJECT

private slots:
    void readTree_data() { rows(); }
    void readTree()
    {
        QFETCH(QByteArray, text);
        const QString path = written(text);
        YamlFileReader reader;
        QBENCHMARK {
            QVERIFY2(reader.readTree(path), qPrintable(reader.error()));
        }
    }

    void readDocument_data() { rows(); }
    void readDocument()
    {
        QFETCH(QByteArray, text);
        YamlFileReader reader;
        QBENCHMARK {
            QVERIFY2(reader.parse(text), qPrintable(reader.error()));
        }
    }

private:
    static void rows()
    {
        QTest::addColumn<QByteArray>("text");
        for (const int kilobytes : {376, 640}) {
            QTest::addRow("%d KB, ASCII", kilobytes) << oneLongLine(kilobytes * 1000, "o");
            QTest::addRow("%d KB, one degree sign", kilobytes) << oneLongLine(kilobytes * 1000, "\xc2\xb0");
        }
    }

    QString written(const QByteArray& text)
    {
        const QString path = m_folder.filePath(QStringLiteral("long.yml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_folder;
};

QTEST_GUILESS_MAIN(BenchLongLine)
#include "bench_longline.moc"
