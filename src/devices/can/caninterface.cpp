/*
 * Moves frames between Qt's CAN bus device and the frame arrays used by other devices.
 * initialise() creates and connects the bus device and only then wires its signals; from there
 * remapFrames() turns received frames into arrays, while the write slots and the SYNC and TIME
 * slots all end in writeFrame(). Bus trouble is kept in m_busProblem: reportBusProblem() stores it
 * and raises the Warning state, and clearBusProblem() withdraws it after received traffic, a
 * completed write or a reconnection. The plugin name is shared by the whole process and guarded by
 * a mutex.
 */
#include "devices/can/caninterface.h"

#include "devices/can/canframe.h"
#include "model/zoevents.h"

#include <QCanBus>
#include <QCanBusFrame>
#include <QCollator>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

const QString interfaceKey = QStringLiteral("interface");
const QString syncCounterKey = QStringLiteral("syncCounter");
// The counter travels in one payload byte, which this limit fits.
constexpr quint32 syncCounterLimit = 240;
constexpr quint32 largestExtendedId = 0x1FFFFFFF;
// The identifier bits above the low 11: 0x1FFFFFFF without 0x7FF. One of them being set means that
// the identifier needs the extended format.
constexpr quint32 extendedIdBits = 0x1FFFF800;
constexpr int classicPayload = 8;

QMutex pluginLock;
QString& pluginName()
{
    static QString name = QStringLiteral("socketcan");
    return name;
}

QStringList availableInterfaces()
{
    QString errorText;
    const QList<QCanBusDeviceInfo> devices = QCanBus::instance()->availableDevices(CanInterface::busPlugin(), &errorText);
    // A lookup error is logged and whatever names were found are still returned, so construction
    // of the device goes on.
    if (!errorText.isEmpty())
        qWarning("%s", qUtf8Printable(QStringLiteral("Error occurred while retrieving available CAN devices: \"%1\"")
                                          .arg(errorText)));
    QStringList names;
    for (const QCanBusDeviceInfo& info : devices)
        names << info.name();
    QCollator collator;
    // Numeric order puts can2 before can10, which plain text order would reverse.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
    return names;
}

// Only the payload lengths a CAN FD frame can carry.
bool validFdLength(int size)
{
    return size <= classicPayload || size == 12 || size == 16 || size == 20 || size == 24 || size == 32 ||
           size == 48 || size == 64;
}

bool sendable(const QCanBusFrame& frame)
{
    if (!frame.isValid())
        return false;
    const int size = frame.payload().size();
    // CAN FD has no remote request frames, so that combination is refused along with lengths
    // between the permitted steps, such as 9.
    if (frame.hasFlexibleDataRateFormat())
        return frame.frameType() != QCanBusFrame::RemoteRequestFrame && validFdLength(size);
    return size <= classicPayload;
}

QByteArray toFrameArray(quint32 identifier, bool extended, const QByteArray& payload)
{
    // Identifier 0x181 becomes 81 01 in standard form and 81 01 00 00 in extended form, followed
    // by the payload.
    return can::littleEndianBytes(identifier, extended ? 4 : 2) + payload;
}

} // namespace

CanInterface::CanInterface()
{
    // The names are collected once, at construction; an interface that appears later is not in
    // this list.
    Param* param = addParam(interfaceKey, availableInterfaces());
    param->setStrictOptions(false);
    param->setDisplayName(tr("Interface"));
    param->setDescription(tr("CAN bus name to connect to"));

    // No count suits every bus, so the file must give one.
    param = addParam(syncCounterKey, QStringList(), true);
    param->setDisplayName(tr("SYNC Counter Max Value"));
    param->setDescription(tr("Highest value the synchronous counter supports. If set to 0 or 1, SYNC message is "
                             "transmitted as a CAN message which carries no data. Maximum supported value is 240."));
}

CanInterface::~CanInterface()
{
    // Closes the bus while this object's members still exist; left to the QObject parent, deletion
    // would come after they are gone.
    delete m_bus.data();
}

void CanInterface::setBusPlugin(const QString& plugin)
{
    QMutexLocker locker(&pluginLock);
    pluginName() = plugin;
}

QString CanInterface::busPlugin()
{
    QMutexLocker locker(&pluginLock);
    return pluginName();
}

bool CanInterface::initialise()
{
    const QString interfaceName = *getParam(interfaceKey);
    m_syncCounterMax = *getParam(syncCounterKey);
    if (!paramsOk())
        return false;
    // The unsigned cast makes negative values fail this check too.
    if (quint32(m_syncCounterMax) > syncCounterLimit)
        return error(tr("Invalid max value for SYNC counter! Must be in range: [0, 240]."));
    // Counting starts at 1; 0 stands for a SYNC without a data byte and stays 0 for the whole run.
    m_syncCounter = m_syncCounterMax > 1 ? 1 : 0;

    // A device of an earlier run that was not deinitialised is closed first.
    delete m_bus.data();
    m_busProblem.clear();
    QString errorText;
    m_bus = QCanBus::instance()->createDevice(busPlugin(), interfaceName, &errorText);
    if (!m_bus)
        return error(tr("Can't create CAN device: \"%1\"").arg(errorText));
    // A child, so that the bus device dies with this device at the latest.
    m_bus->setParent(this);

    // The bit rate is the interface's own, set up outside; the FD option lets
    // payloads above 8 bytes go out as CAN FD frames, which backends refuse
    // without it.
    m_bus->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant());
    m_bus->setConfigurationParameter(QCanBusDevice::CanFdKey, true);
    if (!m_bus->connectDevice()) {
        // The reason must be copied before the bus device that holds it is deleted.
        const QString reason = m_bus->errorString();
        delete m_bus.data();
        return error(tr("Can't connect CAN device \"%1\": %2").arg(interfaceName, reason));
    }
    // Connected after a successful connectDevice(), so a failed attempt is reported by error()
    // alone and not also by onBusError().
    connect(m_bus.data(), &QCanBusDevice::framesReceived, this, &CanInterface::remapFrames);
    connect(m_bus.data(), &QCanBusDevice::errorOccurred, this, &CanInterface::onBusError);
    connect(m_bus.data(), &QCanBusDevice::stateChanged, this, &CanInterface::onBusStateChanged);
    connect(m_bus.data(), &QCanBusDevice::framesWritten, this, &CanInterface::clearBusProblem);
    return true;
}

void CanInterface::deinitialise()
{
    if (m_bus) {
        // Cutting the signals first keeps late ones from reaching a closed device. Deferred
        // deletion lets this run even inside a call made by the bus device, and the null pointer
        // makes the slots return at once.
        m_bus->disconnect(this);
        m_bus->deleteLater();
        m_bus = nullptr;
    }
    m_busProblem.clear();
}

QStringList CanInterface::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    // The text must match the slot's signature; after a rename the slot would show up in the list
    // again.
    methods.removeAll(QStringLiteral("remapFrames()"));
    return methods;
}

void CanInterface::remapFrames()
{
    if (!m_bus)
        return;
    // One signal can stand for several waiting frames, so the whole queue is emptied.
    const QVector<QCanBusFrame> frames = m_bus->readAllFrames();
    bool received = false;
    for (const QCanBusFrame& frame : frames) {
        if (!sendable(frame))
            continue;
        // An error frame is a report of the bus, not traffic: as an array its
        // identifier 0 would read as an NMT command.
        if (frame.frameType() == QCanBusFrame::ErrorFrame) {
            const QString kind = m_bus->interpretErrorFrame(frame);
            reportBusProblem(tr("CAN error frame received: %1")
                                 .arg(kind.isEmpty() ? QStringLiteral("0x") + QString::number(frame.error(), 16)
                                                     : kind));
            continue;
        }
        // Error frames never get here, so a batch made up of them leaves the problem standing. One
        // ordinary frame in the batch is enough to clear it at the end.
        received = true;
        const bool extended = frame.hasExtendedFrameFormat();
        const QByteArray array = toFrameArray(frame.frameId(), extended, frame.payload());
        if (extended)
            emit outputExtendedFrame(array);
        else
            emit outputStandartFrame(array);
    }
    if (received)
        clearBusProblem();
}

void CanInterface::writeStandartFrame(QByteArray frame)
{
    writeFrame(frame, can::StandardIdentifier);
}

void CanInterface::writeExtendedFrame(QByteArray frame)
{
    writeFrame(frame, can::ExtendedIdentifier);
}

void CanInterface::writeFrame(const QByteArray& frame, int identifierBits)
{
    if (!isInitialised() || !m_bus)
        return;
    unsigned int identifier = 0;
    const int count =
        can::parseCanIdentifierFromFrame(frame, can::CanIdentifierSize(identifierBits), &identifier);
    // Four identifier bytes can hold 32 bits, but the bus knows 29; larger values are dropped
    // without a report, like arrays too short for an identifier.
    if (count == 0 || identifier > largestExtendedId)
        return;
    // The frame format follows the identifier value, not the slot.
    QCanBusFrame busFrame(identifier, frame.mid(count));
    // Identifier 0x123 given to writeExtendedFrame() therefore goes out as a standard frame.
    busFrame.setExtendedFrameFormat((identifier & extendedIdBits) != 0);
    // 12 payload bytes go out as an FD frame; 9 also select FD but are then dropped by sendable().
    busFrame.setFlexibleDataRateFormat(busFrame.payload().size() > classicPayload);
    if (!sendable(busFrame))
        return;
    // A failing write can raise errorOccurred before it returns, and onBusError() then reports it
    // and raises the count. An unchanged count means nobody has reported the failure yet, so it is
    // done here, once.
    const quint64 errorsBefore = m_busErrors;
    if (!m_bus->writeFrame(busFrame) && m_busErrors == errorsBefore)
        reportBusProblem(tr("CAN bus refused a frame: %1").arg(m_bus->errorString()));
}

void CanInterface::sendSYNCFrame()
{
    if (!isInitialised())
        return;
    writeStandartFrame(can::buildSYNCCanFrame(m_syncCounter));
    // With a maximum of 3 the frames carry 1, 2, 3, 1 and so on. The counter advances even when
    // the write fails.
    if (m_syncCounterMax > 1)
        m_syncCounter = m_syncCounter + 1 > m_syncCounterMax ? 1 : m_syncCounter + 1;
}

void CanInterface::sendTimestampFrame()
{
    if (!isInitialised())
        return;
    writeStandartFrame(can::buildTimeCanFrame(QDateTime::currentMSecsSinceEpoch()));
}

void CanInterface::onBusError(QCanBusDevice::CanBusError busError)
{
    if (busError == QCanBusDevice::NoError || !m_bus)
        return;
    // Counted before reporting, because writeFrame() compares this number to avoid a second
    // report.
    ++m_busErrors;
    reportBusProblem(tr("CAN bus error: %1").arg(m_bus->errorString()));
}

void CanInterface::onBusStateChanged(QCanBusDevice::CanBusDeviceState busState)
{
    if (busState == QCanBusDevice::ConnectedState)
        clearBusProblem();
}

void CanInterface::reportBusProblem(const QString& text)
{
    // The text is kept so that clearBusProblem() can tell its own error from one set elsewhere.
    m_busProblem = text;
    alert(text);
    if (isInitialised() && getState() != Warning)
        setState(Warning);
}

void CanInterface::clearBusProblem()
{
    // Runs after each received batch and each completed write, so the usual case of no problem
    // must leave at once.
    if (m_busProblem.isEmpty())
        return;
    // An error text from another source stays, and the check below then keeps the Warning state as
    // well.
    if (getError() == m_busProblem)
        clearErrorText();
    m_busProblem.clear();
    if (isInitialised() && getError().isEmpty() && getState() == Warning) {
        setState(Working);
        ZoEvents::sendEvent(objectName(), tr("Working normally"), ZoEvent::Normal, QDateTime::currentDateTime(),
                            false);
    }
}
