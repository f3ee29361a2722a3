#include "ptypair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

namespace QuarnTest {

PtyPair::PtyPair(bool startNow)
{
    // Names unique per pair: the serial library keeps lock files by the
    // port's base name.
    const QString tag = QFileInfo(m_dir.path()).fileName();
    m_devicePath = m_dir.filePath(QStringLiteral("dev-") + tag);
    m_peerPath = m_dir.filePath(QStringLiteral("peer-") + tag);
    if (startNow)
        start();
}

PtyPair::~PtyPair()
{
    stop();
}

void PtyPair::stop()
{
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.terminate();
        if (!m_socat.waitForFinished(5000))
            m_socat.kill();
        m_socat.waitForFinished(5000);
    }
    // Whatever socat left behind, so that the names read as gone.
    QFile::remove(m_devicePath);
    QFile::remove(m_peerPath);
}

bool PtyPair::start()
{
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("pty,link=") + m_devicePath,
                   QStringLiteral("pty,raw,echo=0,link=") + m_peerPath});
    if (!m_socat.waitForStarted(10000))
        return false;
    // A socat that ended (a link it could not make) ends the wait at once.
    const auto ended = [this] { return m_socat.state() == QProcess::NotRunning; };
    const auto linked = [this] { return QFileInfo::exists(m_devicePath) && QFileInfo::exists(m_peerPath); };
    return QTest::qWaitFor([&] { return ended() || linked(); }, 20000) && !ended() && linked();
}

bool processHoldsFile(const QString& path)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        // A node removed meanwhile reads as "<path> (deleted)".
        const QString target = entry.symLinkTarget();
        if (target == path || target.startsWith(path + QLatin1Char(' ')))
            return true;
    }
    return false;
}

LinePeer::LinePeer(const QString& path, QObject* parent) : QObject(parent)
{
    m_port.setPortName(path);
    if (m_port.open(QIODevice::ReadWrite))
        connect(&m_port, &QSerialPort::readyRead, this, &LinePeer::onReadyRead);
}

void LinePeer::send(const QByteArray& data)
{
    m_port.write(data);
    m_port.flush();
}

void LinePeer::onReadyRead()
{
    const QByteArray request = m_port.readAll();
    received.append(request);
    ++requests;
    emit requestReceived(request);
    if (delayMs < 0)
        return;
    const QByteArray answer = reply(request);
    if (answer.isEmpty())
        return;
    if (delayMs == 0)
        send(answer);
    else
        QTimer::singleShot(delayMs, this, [this, answer] { send(answer); });
}

} // namespace QuarnTest
