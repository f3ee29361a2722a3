// Forged discovery reports against real network device managers, under the
// usual limit of 1024 open files: each report names another peer at a port
// that never answers, which made a manager open a link per report until the
// process ran out of file descriptors.

#include "network/networkdevicemanager.h"
#include "network/threadedtcpserver.h"
#include "blockedport.h"
#include "privatenetwork.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <memory>

namespace {

constexpr int waitMs = 20000;
constexpr rlim_t usualFileLimit = 1024;

/// A manager in a working folder of its own, in the test's cell.
struct Node
{
    QTemporaryDir dir;
    std::unique_ptr<NetworkDeviceManager> manager;

    explicit Node(const QString& name)
    {
        QFile file(dir.filePath(QStringLiteral("network.ini")));
        file.open(QIODevice::WriteOnly);
        file.write("cellName=floodtest\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        manager = std::make_unique<NetworkDeviceManager>(name);
        QDir::setCurrent(previous);
        manager->initialise();
        QSignalSpy ready(manager.get(), &DeviceManager::initialised);
        manager->initialiseDevices(waitMs);
        if (!manager->isInitialised())
            ready.wait(waitMs);
    }
    NetworkDeviceManager* operator->() const { return manager.get(); }
};

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

class TestDiscoveryFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void forgedReportsOpenFewLinks();
};

void TestDiscoveryFlood::initTestCase()
{
    QUARN_REQUIRE_PRIVATE_NETWORK();
    NetworkDeviceManager::setDiscoveryInterval(300);
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur > usualFileLimit) {
        limit.rlim_cur = usualFileLimit;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
}

void TestDiscoveryFlood::forgedReportsOpenFewLinks()
{
    Node alpha(QStringLiteral("alpha"));
    Node beta(QStringLiteral("beta"));
    QVERIFY(QTest::qWaitFor([&] { return alpha->peers().contains("beta") && beta->peers().contains("alpha"); },
                            waitMs));
    QuarnTest::BlockedPort blocked(waitMs);
    QVERIFY(blocked.port() != 0);
    const int before = openDescriptors();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refused to open a link to 127\\.0\\.0\\.1:\\d+: \\d+ "
                                                          "outgoing links are in their handshake, the most allowed"));
    for (int i = 0; i < 1500; ++i)
        alpha->remoteDmFound(QStringLiteral("forged%1").arg(i), QHostAddress(QHostAddress::LocalHost), blocked.port());

    const ThreadedTcpServer::Limits limits = ThreadedTcpServer::Limits::forOpenFiles(qint64(usualFileLimit));
    const int grown = openDescriptors() - before;
    QVERIFY2(grown <= limits.unfinishedOutgoing * ThreadedTcpServer::descriptorsPerLink,
             qPrintable(QStringLiteral("%1 more descriptors").arg(grown)));

    // The established peers stay linked and go on talking: a device made
    // on one shows up on the other.
    QVERIFY(alpha->peers().contains("beta"));
    QVERIFY(beta->peers().contains("alpha"));
    const QString made = beta->createDevice(QStringLiteral("timer"), true);
    QVERIFY(!made.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(alpha->getDevices().contains(made + QStringLiteral("@beta")), waitMs);
}

QUARN_TEST_MAIN(TestDiscoveryFlood)
#include "tst_discoveryflood.moc"
