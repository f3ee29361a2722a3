/*
 * Posts texts through an HttpPost device to a small HTTP server in a child process, then checks
 * both ends: what the server logged and what the device emitted or reported. One HttpSink is
 * started in initTestCase() and shared by the tests, so its request log keeps growing and tests
 * compare it with a count taken beforehand. Each Poster bundles a device with spies on its two
 * output signals; a test initialises the device, calls input() and waits for the reply or the
 * alert.
 */
#include "devices/network/httppost.h"

#include "networkpeers.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>

using QuarnTest::EventLog;

namespace {

// An upper limit in milliseconds, not a delay: the waits that use it end as soon as their
// condition holds.
constexpr int waitMs = 10000;

/// The HTTP sink beside this test, run by Debian's own interpreter.
class HttpSink
{
public:
    HttpSink()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(HTTP_SINK)});
        // The sink prints a JSON line with its port once it runs. The condition also turns true
        // when no data comes, which ends the wait early; canReadLine() then decides, and on
        // failure the port stays 0.
        if (QTest::qWaitFor([this] { return m_process.canReadLine() || !m_process.waitForReadyRead(waitMs); }, waitMs)
            && m_process.canReadLine())
            m_port = QJsonDocument::fromJson(m_process.readLine()).object().value(QStringLiteral("port")).toInt();
    }
    ~HttpSink()
    {
        // The process is waited for after the kill, so that the QProcess is not destroyed while
        // its child is still running.
        m_process.kill();
        m_process.waitForFinished(waitMs);
    }
    int port() const { return m_port; }
    /// Lets one held request be answered.
    void release() { m_process.write("release\n"); }
    QString url(const QString& query = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1/sink%2").arg(m_port).arg(query);
    }
    /// The requests logged so far.
    QList<QJsonObject> requests()
    {
        // A timeout of 0 picks up what has already arrived without blocking. An incomplete line is
        // left in the buffer for a later call, and the result holds the requests since the sink
        // started, not just the new ones.
        while (m_process.canReadLine() || m_process.waitForReadyRead(0)) {
            if (m_process.canReadLine())
                m_requests.append(QJsonDocument::fromJson(m_process.readLine()).object());
        }
        return m_requests;
    }

private:
    QProcess m_process;
    int m_port = 0;
    QList<QJsonObject> m_requests;
};

QByteArray body(const QJsonObject& request)
{
    // The sink logs the body as hex digits, so bytes that JSON text could not carry survive the
    // trip.
    return QByteArray::fromHex(request.value(QStringLiteral("body")).toString().toLatin1());
}

QString header(const QJsonObject& request, const QString& name)
{
    return request.value(QStringLiteral("headers")).toObject().value(name).toString();
}

struct Poster
{
    Poster(const QString& server, const QString& requestType)
    {
        // Alerts are looked up under this object name, so it must match the one passed to
        // EventLog::texts().
        device.setObjectName(QStringLiteral("post"));
        device.setParam(QStringLiteral("server"), server);
        device.setParam(QStringLiteral("request type"), requestType);
    }
    // The device has to stay above the spies: members are built in declaration order, and both
    // spies take its address.
    HttpPost device;
    QSignalSpy bytes{&device, qOverload<QByteArray>(&HttpPost::output)};
    QSignalSpy texts{&device, qOverload<QString>(&HttpPost::output)};
};

} // namespace

class TestHttpPost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void posts_data();
    void posts();
    void failuresAreAlerts_data();
    void failuresAreAlerts();
    void bodyWithZeroByte();
    void overlappingPosts();

private:
    std::unique_ptr<HttpSink> m_sink;
};

void TestHttpPost::initTestCase()
{
    m_sink = std::make_unique<HttpSink>();
    // A port of 0 means the sink did not start. Qt Test runs this slot first and skips the test
    // functions if it fails.
    QVERIFY(m_sink->port() > 0);
}

void TestHttpPost::posts_data()
{
    QTest::addColumn<QString>("requestType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("posted");
    QTest::addColumn<QString>("contentType");
    const QString unicode = QStringLiteral("t=21.5 \u00b0C \u2713 \u65e5");
    QTest::newRow("plain text") << "plain text" << unicode << unicode.toUtf8() << QString();
    // JSON is parsed and written out again with an indent of four spaces and a final newline, so
    // the posted bytes differ from the input text. The next row expects the same treatment for the
    // type in capitals.
    QTest::newRow("json") << "json" << "{\"a\": 1}" << QByteArray("{\n    \"a\": 1\n}\n") << "application/json";
    QTest::newRow("json in capitals") << "JSON" << "[1,2]" << QByteArray("[\n    1,\n    2\n]\n")
                                      << "application/json";
}

void TestHttpPost::posts()
{
    QFETCH(QString, requestType);
    QFETCH(QString, text);
    QFETCH(QByteArray, posted);
    QFETCH(QString, contentType);
    Poster poster(m_sink->url(), requestType);
    QVERIFY(poster.device._initialise());
    const int before = m_sink->requests().size();
    poster.device.input(text);
    QVERIFY(poster.bytes.wait(waitMs));
    const QList<QJsonObject> requests = m_sink->requests();
    QCOMPARE(requests.size(), before + 1);
    const QJsonObject& request = requests.last();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/sink"));
    QCOMPARE(body(request), posted);
    if (contentType.isEmpty()) {
        // The device sets none; Qt's HTTP client then names a form type of
        // its own, never JSON.
        QVERIFY(!header(request, QStringLiteral("Content-Type")).contains(QStringLiteral("json")));
    } else {
        QCOMPARE(header(request, QStringLiteral("Content-Type")), contentType);
    }
    QCOMPARE(poster.bytes.at(0).at(0).toByteArray(), "reply to: " + posted);
    // The wait above covers the byte signal alone, so the text signal must have been emitted too
    // by the time it returns, or there is no entry 0 to read.
    QCOMPARE(poster.texts.at(0).at(0).toString(), QString::fromUtf8("reply to: " + posted));
    QCOMPARE(poster.device.getError(), QString());
}

void TestHttpPost::failuresAreAlerts_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("requestType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<bool>("reachesSink");
    // The server column holds a query for the sink, or one of the words "closed" and "invalid",
    // which the test turns into a URL of its own.
    QTest::newRow("not found") << "?status=404" << "plain text" << "x" << "failed: HTTP status 404" << true;
    QTest::newRow("server error") << "?status=500" << "plain text" << "x" << "failed: HTTP status 500" << true;
    QTest::newRow("not JSON") << "" << "json" << "abc" << "Not posted, the text is not JSON" << false;
    QTest::newRow("closed port") << "closed" << "plain text" << "x" << "failed: Connection refused" << false;
    QTest::newRow("no URL") << "invalid" << "plain text" << "x" << "failed: Protocol \"\" is unknown" << false;
}

void TestHttpPost::failuresAreAlerts()
{
    QFETCH(QString, server);
    QFETCH(QString, requestType);
    QFETCH(QString, text);
    QFETCH(QString, alert);
    QFETCH(bool, reachesSink);
    QString url = m_sink->url(server);
    if (server == QLatin1String("closed")) {
        // Listening briefly obtains a port number from the system. The server is destroyed at the
        // end of this block, so the later connection to that port is refused.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        url = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    } else if (server == QLatin1String("invalid")) {
        url = QStringLiteral("://");
    }
    // The log is created before the device so that it is in place when the alert is raised.
    EventLog events;
    Poster poster(url, requestType);
    QVERIFY(poster.device._initialise());
    const int before = m_sink->requests().size();
    poster.device.input(text);
    QTRY_COMPARE_WITH_TIMEOUT(events.texts(QStringLiteral("post"), ZoEvent::Alert).size(), 1, waitMs);
    const QString reported = events.texts(QStringLiteral("post"), ZoEvent::Alert).first();
    QVERIFY2(reported.contains(alert), qPrintable(reported));
    QCOMPARE(poster.bytes.count(), 0);
    QCOMPARE(poster.texts.count(), 0);

    // A good post behind it shows whether the first one reached the sink.
    Poster good(m_sink->url(), QStringLiteral("plain text"));
    QVERIFY(good.device._initialise());
    good.device.input(QStringLiteral("behind"));
    QVERIFY(good.bytes.wait(waitMs));
    // With status 404 the sink logs the failed post and the good one, giving before + 2. With a
    // closed port it sees just the good one, giving before + 1.
    QCOMPARE(m_sink->requests().size(), before + (reachesSink ? 2 : 1));
    QCOMPARE(poster.bytes.count(), 0);
}

void TestHttpPost::bodyWithZeroByte()
{
    Poster poster(m_sink->url(QStringLiteral("?zero=1")), QStringLiteral("plain text"));
    QVERIFY(poster.device._initialise());
    poster.device.input(QStringLiteral("x"));
    QVERIFY(poster.bytes.wait(waitMs));
    // The length 12 counts "before", the zero byte and "after" (6 + 1 + 5). Without it the array
    // would end at the zero, which is where the text output is expected to stop.
    QCOMPARE(poster.bytes.at(0).at(0).toByteArray(), QByteArray("before\0after", 12));
    QCOMPARE(poster.texts.at(0).at(0).toString(), QStringLiteral("before"));
}

void TestHttpPost::overlappingPosts()
{
    Poster poster(m_sink->url(), QStringLiteral("plain text"));
    QVERIFY(poster.device._initialise());
    // The first is answered after the second: each answer is its own.
    poster.device.input(QStringLiteral("held one"));
    poster.device.input(QStringLiteral("fast two"));
    // Waiting for the fast reply before releasing the held one fixes the order of the answers, so
    // the entries can be checked by index.
    QTRY_COMPARE_WITH_TIMEOUT(poster.bytes.count(), 1, waitMs);
    m_sink->release();
    QTRY_COMPARE_WITH_TIMEOUT(poster.bytes.count(), 2, waitMs);
    QCOMPARE(poster.bytes.at(0).at(0).toByteArray(), QByteArrayLiteral("reply to: fast two"));
    QCOMPARE(poster.bytes.at(1).at(0).toByteArray(), QByteArrayLiteral("reply to: held one"));
    QCOMPARE(poster.texts.at(0).at(0).toString(), QStringLiteral("reply to: fast two"));
    QCOMPARE(poster.texts.at(1).at(0).toString(), QStringLiteral("reply to: held one"));
    // Nothing more comes: every reply was taken once.
    QVERIFY(!poster.bytes.wait(700));
    QCOMPARE(poster.bytes.count(), 2);
}

QUARN_TEST_MAIN(TestHttpPost)
#include "tst_httppost.moc"
