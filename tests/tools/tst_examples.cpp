// The examples as docs/examples.md and the README run them: each through
// quarn-run, from the repository's root, on a copy of its files, with the
// peers it needs; the values its debug devices show are checked. The two
// managers of the two-host example find each other by multicast and
// broadcast, so that function runs only in a private network namespace.

#include "privatenetwork.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

namespace {

// Long enough for a loaded machine; every wait ends as soon as what it
// waits for comes.
constexpr int waitMs = 60000;

const QString examples = QStringLiteral(QUARN_SOURCE_DIR "/examples/");

/// Copies an example's file, or a folder whole, into `into`.
bool copyExample(const QString& relative, const QString& into)
{
    const QFileInfo source(examples + relative);
    if (source.isFile())
        return QFile::copy(source.filePath(), QDir(into).filePath(source.fileName()));
    if (!source.isDir())
        return false;
    const QDir folder(source.filePath());
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = QDir(into).filePath(entry.fileName());
        const QString inner = relative + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !(QDir().mkpath(target) && copyExample(inner, target))
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

/// The field line's slaves, as a reader starts them; stopped as a reader
/// stops them, so that they end the pseudo-terminal they made.
class Slaves
{
public:
    explicit Slaves(const QString& line)
    {
        m_process.start(QStringLiteral("/usr/bin/python3"), {examples + QStringLiteral("field-line/slave.py"), line});
        m_process.waitForStarted(waitMs);
    }
    ~Slaves() { stop(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    /// Ctrl+C's signal; true when they end by themselves.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_process.processId()), SIGINT);
        if (m_process.waitForFinished(waitMs))
            return true;
        m_process.kill();
        m_process.waitForFinished(waitMs);
        return false;
    }

private:
    QProcess m_process;
};

/// quarn-run as a reader of the examples starts it: from the repository's
/// root, or from `workingFolder` when one is given. Its log stays in a
/// temporary folder.
class Run
{
public:
    Run(const QStringList& arguments, const QString& workingFolder = QStringLiteral(QUARN_SOURCE_DIR))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingFolder);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_err += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(QUARN_RUN), arguments);
        m_process.waitForStarted(waitMs);
    }
    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(waitMs);
        }
    }

    /// The values shown under a prefix, in order.
    QStringList values(const QString& prefix) const
    {
        QStringList found;
        const QString start = prefix + QStringLiteral(": ");
        for (const QString& line : QString::fromUtf8(m_out).split(QLatin1Char('\n'))) {
            if (line.startsWith(start))
                found << line.mid(start.size());
        }
        return found;
    }
    /// Waits until at least `count` values are shown under the prefix;
    /// false when the program ends first or they do not come in time.
    bool waitForValues(const QString& prefix, int count)
    {
        return QTest::qWaitFor([&] { return values(prefix).size() >= count || !running(); }, waitMs)
               && values(prefix).size() >= count;
    }
    /// Stops it as Ctrl+C does; true when it then ends in order, status 0.
    bool stop()
    {
        if (!running() || ::kill(pid_t(m_process.processId()), SIGINT) != 0)
            return false;
        return endsNormally();
    }
    /// Waits for its end; true when that is in order, status 0.
    bool endsNormally()
    {
        return m_process.waitForFinished(waitMs) && m_process.exitStatus() == QProcess::NormalExit
               && m_process.exitCode() == 0;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    /// What it said, for a failure's message.
    QByteArray report() const { return "standard output:\n" + m_out + "\nstandard error:\n" + m_err; }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

QList<double> numbers(const QStringList& texts)
{
    QList<double> result;
    for (const QString& text : texts) {
        bool ok = false;
        result << text.toDouble(&ok);
        if (!ok)
            result.last() = qQNaN();
    }
    return result;
}

} // namespace

class TestExamples : public QObject
{
    Q_OBJECT

private slots:
    // The README's first configuration is the file it runs, comments aside.
    void readmeShowsTheFirstConfiguration()
    {
        const QString readme = QString::fromUtf8(QuarnTest::readFile(QStringLiteral(QUARN_SOURCE_DIR "/README.md")));
        const int intro = readme.indexOf(QStringLiteral("This is `examples/first.yml`"));
        QVERIFY(intro >= 0);
        const QString fence = QStringLiteral("```yaml\n");
        const int start = readme.indexOf(fence, intro) + fence.size();
        const int end = readme.indexOf(QStringLiteral("```"), start);
        QVERIFY(start >= fence.size() && end > start);

        QStringList file = QuarnTest::readLines(examples + QStringLiteral("first.yml"));
        file.erase(std::remove_if(file.begin(), file.end(), [](const QString& line) { return line.startsWith('#'); }),
                   file.end());
        QCOMPARE(readme.mid(start, end - start).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 file.filter(QRegularExpression(QStringLiteral("."))));
    }

    // The README's first configuration: a sine of amplitude 10 sampled by
    // the clock's ticks.
    void firstConfiguration()
    {
        QTemporaryDir dir;
        QVERIFY(copyExample(QStringLiteral("first.yml"), dir.path()));
        Run run({dir.filePath(QStringLiteral("first.yml"))});
        QVERIFY2(run.waitForValues(QStringLiteral("wave"), 6), run.report());
        QVERIFY2(run.stop(), run.report());

        const QList<double> wave = numbers(run.values(QStringLiteral("wave")));
        for (const double value : wave)
            QVERIFY2(qAbs(value) <= 10, run.report());
        // Four ticks a second of a wave of 0.5 Hz: it moves from tick to tick.
        QVERIFY2(wave.at(0) != wave.at(1) || wave.at(1) != wave.at(2), run.report());
    }

    // The sample: products of the elapsed time and 2.5; the gate passes
    // those above the threshold 3; the sine vector of eight samples.
    void sample()
    {
        QTemporaryDir dir;
        QVERIFY(copyExample(QStringLiteral("sample.yml"), dir.path()));
        Run run({dir.filePath(QStringLiteral("sample.yml"))});
        QVERIFY2(run.waitForValues(QStringLiteral("passed the gate"), 2), run.report());
        QVERIFY2(run.stop(), run.report());

        const QList<double> products = numbers(run.values(QStringLiteral("product")));
        for (int i = 1; i < products.size(); ++i)
            QVERIFY2(products.at(i) > products.at(i - 1), run.report());
        for (const double passed : numbers(run.values(QStringLiteral("passed the gate")))) {
            QVERIFY2(passed > 3, run.report());
            QVERIFY2(products.contains(passed), run.report());
        }
        QVERIFY2(run.values(QStringLiteral("wave")).contains(
                     QStringLiteral("Vector: 0 0.707107 1 0.707107 1.22465e-16 -0.707107 -1 -0.707107 ")),
                 run.report());
    }

    // Every value the signal-processing and navigation examples show comes
    // from their files, one line per tick, so the whole run is known.
    void replayedExamples_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<QList<QStringList>>("expected");

        // The readings of readings.txt; pressure: the median of the last
        // three readings (of the two there are at the second), as bar of
        // 4-20 mA over 0-10 bar, then y = (x + y_prev) / 2. The spikes of
        // 19.9 and 4.1 mA never reach it.
        QTest::newRow("signal processing")
            << QStringLiteral("signal-processing") << QStringLiteral("filters.yml")
            << QStringList{QStringLiteral("current (mA)"), QStringLiteral("pressure (bar)"),
                           QStringLiteral("frequency (Hz)")}
            << QList<QStringList>{
                   {"12", "12.2", "19.9", "12.4", "12.6", "12.8", "13", "4.1", "13.4", "13.6"},
                   {"5", "5.0625", "5.09375", "5.17188", "5.27344", "5.32422", "5.41211", "5.45605", "5.54053",
                    "5.70776"},
                   {"125"}};
        // track.nmea: six fixes 10 s apart, on course 045 at 6 knots, the
        // heading turning by half a degree each time.
        QTest::newRow("navigation")
            << QStringLiteral("navigation/gps.yml") << QStringLiteral("gps.yml")
            << QStringList{QStringLiteral("latitude (°)"), QStringLiteral("longitude (°)"),
                           QStringLiteral("speed (kn)"), QStringLiteral("heading (°)")}
            << QList<QStringList>{{"51.95", "51.9503", "51.9506", "51.9509", "51.9512", "51.9515"},
                                  {"4.05", "4.05048", "4.05096", "4.05144", "4.05192", "4.0524"},
                                  {"6", "6", "6", "6", "6", "6"},
                                  {"44", "44.5", "45", "45.5", "46", "46.5"}};
    }

    void replayedExamples()
    {
        QFETCH(QString, copy);
        QFETCH(QString, config);
        QFETCH(QStringList, prefixes);
        QFETCH(QList<QStringList>, expected);

        QTemporaryDir dir;
        QVERIFY(copyExample(copy, dir.path()));
        Run run({dir.filePath(config)});
        for (int i = 0; i < prefixes.size(); ++i)
            QVERIFY2(run.waitForValues(prefixes.at(i), expected.at(i).size()), run.report());
        QVERIFY2(run.stop(), run.report());
        for (int i = 0; i < prefixes.size(); ++i)
            QCOMPARE(run.values(prefixes.at(i)), expected.at(i));
    }

    // The field line with its slaves, started as docs/examples.md says; the
    // line gets a path of this test's own, so that a reader's run of the
    // example at the same time does not meet it.
    void fieldLine()
    {
        QTemporaryDir dir;
        const QString line = dir.filePath(QStringLiteral("line"));
        Slaves slaves(line);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(line) || !slaves.running(); }, waitMs));
        QVERIFY2(QFileInfo::exists(line), "the slave did not make its line");

        QByteArray text = QuarnTest::readFile(examples + QStringLiteral("field-line/line.yml"));
        QVERIFY(text.contains("address: /tmp/quarn-line\n"));
        text.replace("address: /tmp/quarn-line\n", "address: " + line.toUtf8() + '\n');
        QuarnTest::writeFile(dir.filePath(QStringLiteral("line.yml")), text);

        const QStringList prefixes{QStringLiteral("boiler temperature (°C)"), QStringLiteral("boiler pressure (bar)"),
                                   QStringLiteral("pump speed (rpm)")};
        const QStringList shown{QStringLiteral("21.5"), QStringLiteral("1.52"), QStringLiteral("1480")};
        {
            Run run({dir.filePath(QStringLiteral("line.yml"))});
            // Each slave is polled again and again.
            for (const QString& prefix : prefixes)
                QVERIFY2(run.waitForValues(prefix, 3), run.report());
            QVERIFY2(run.stop(), run.report());
            for (int i = 0; i < prefixes.size(); ++i) {
                for (const QString& value : run.values(prefixes.at(i)))
                    QCOMPARE(value, shown.at(i));
            }
        }

        // Stopped as a reader stops them, the slaves take their line away.
        QVERIFY(slaves.stop());
        QVERIFY(!QFileInfo::exists(line));
    }

    // The two managers of the two-host example, each in its own folder with
    // its network.ini, as docs/examples.md starts them.
    void twoHosts()
    {
        QUARN_REQUIRE_PRIVATE_NETWORK();
        QTemporaryDir dir;
        QVERIFY(copyExample(QStringLiteral("two-hosts"), dir.path()));
        for (const char* host : {"alpha", "beta"}) {
            QVERIFY(QFile::setPermissions(dir.filePath(QString::fromLatin1(host) + QStringLiteral("/network.ini")),
                                          QFile::ReadOwner | QFile::WriteOwner));
        }
        Run alpha({QStringLiteral("--network"), QStringLiteral("alpha"), QStringLiteral("producer.yml")},
                  dir.filePath(QStringLiteral("alpha")));
        Run beta({QStringLiteral("--network"), QStringLiteral("beta"), QStringLiteral("consumer.yml")},
                 dir.filePath(QStringLiteral("beta")));
        QVERIFY2(beta.waitForValues(QStringLiteral("count of alpha"), 3), beta.report() + alpha.report());
        QVERIFY2(beta.stop(), beta.report());
        QVERIFY2(alpha.stop(), alpha.report());

        // The counts as alpha's counter made them, one after the other from
        // the first that crossed.
        const QList<double> counts = numbers(beta.values(QStringLiteral("count of alpha")));
        for (int i = 1; i < counts.size(); ++i)
            QCOMPARE(counts.at(i), counts.at(i - 1) + 1);
    }
};

QUARN_TEST_MAIN(TestExamples)
#include "tst_examples.moc"
