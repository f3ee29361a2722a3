/*
 * Turns a modem command into one text line, writes it through the serial base class, reads the
 * reply and emits it on answer together with the command. Each sendCommand emits answer once, with
 * an empty text when the device is not initialised or the read fails.
 */
#include "devices/serial/modemdevice.h"

#include <QDebug>

namespace {

const QString readTimeoutKey = QStringLiteral("readTimeout(ms)");

} // namespace

ModemDevice::ModemDevice()
{
    // The static makes the registration run once; queued connections need the type registered to
    // carry it.
    static const int registered = qRegisterMetaType<ModemCMD>("ModemCMD");
    Q_UNUSED(registered)
    addParam(readTimeoutKey, QStringLiteral("100"));
}

bool ModemDevice::initialise()
{
    return SerialDevice::initialise();
}

// BAUD with "9600" gives "BAUD 9600" and CR LF; with an empty argument the space is left out too.
QByteArray ModemDevice::commandLine(ModemCMD cmd, const QString& arg)
{
    QByteArray line = ModemNames::commandWord(cmd).toUtf8();
    if (!arg.isEmpty()) {
        line.append(' ');
        line.append(arg.toUtf8());
    }
    line.append("\r\n");
    return line;
}

void ModemDevice::sendCommand(ModemCMD cmd, QString arg)
{
    if (!isInitialised()) {
        emit answer(cmd, QString());
        return;
    }
    bool known = false;
    ModemNames::commandWord(cmd, &known);
    if (!known)
        qWarning().noquote() << objectName() << ": modem command" << static_cast<qint32>(cmd)
                             << "is unknown, only CR LF is sent";
    write(commandLine(cmd, arg));
    const int limit = *getParam(readTimeoutKey);
    QString receive;
    const QString text = read(receive, limit) ? receive.trimmed() : QString();
    emit answer(cmd, text);
}

void ModemDevice::sendCommand(ModemCMD cmd)
{
    sendCommand(cmd, QString());
}

void ModemDevice::updateVersion()
{
    sendCommand(SER, QString());
    sendCommand(SREV, QString());
}
