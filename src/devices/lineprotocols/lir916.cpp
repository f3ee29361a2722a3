/*
 * Builds a three-byte query from two configured numbers, sends it on each update() and converts
 * text answers to numbers. The query is made only in initialise(), while input() keeps nothing
 * between calls.
 */
#include "devices/lineprotocols/lir916.h"

#include "devices/lineprotocols/lineanswer.h"

#include <utility>

namespace {

const QString addressKey = QStringLiteral("address");
const QString commandKey = QStringLiteral("command");

constexpr char queryStart = 0x23;

} // namespace

Lir916::Lir916()
{
    addParam(addressKey, QStringLiteral("1"));
    addParam(commandKey, QStringLiteral("97"));
}

Lir916::~Lir916() = default;

bool Lir916::initialise()
{
    // The bytes are appended below, so without clearing, a second initialisation would make the
    // query longer.
    m_request.clear();
    m_addressByte.clear();
    m_commandByte.clear();
    const int address = *getParam(addressKey);
    const int command = *getParam(commandKey);
    // Each goes out as one byte: a wider value would be cut to another
    // display's address or another command.
    for (const auto& [key, value] : {std::make_pair(addressKey, address), std::make_pair(commandKey, command)}) {
        if (value < 0 || value > 255)
            return error(tr("Parameter \"%1\" must be between 0 and 255, not %2").arg(key).arg(value));
    }
    m_addressByte.append(static_cast<char>(address));
    m_commandByte.append(static_cast<char>(command));
    // Address 1 and command 97 give the bytes 23 01 61 in hexadecimal.
    m_request.append(queryStart).append(m_addressByte).append(m_commandByte);
    return true;
}

void Lir916::update()
{
    if (isInitialised())
        emit write(m_request);
}

void Lir916::input(QByteArray data)
{
    QString text = LineAnswer::text(data);
    text.remove(QLatin1Char('>')).remove(QLatin1Char(' '));
    bool ok = false;
    // "> 12.5\r" gives 12.5, as trimmed() drops the carriage return; text that is no number emits
    // nothing.
    const double value = text.trimmed().toDouble(&ok);
    if (ok)
        emit output(value);
}
