#include "devices/lineprotocols/asciicanline.h"

namespace {

const QString canIdKey = QStringLiteral("CanID");
// Declared as "DataLength" and read as "dataLength": names ignore case.
const QString dataLengthKey = QStringLiteral("DataLength");

} // namespace

AsciiCanLine::AsciiCanLine()
{
    addParam(canIdKey, QStringLiteral("1"));
    addParam(dataLengthKey, QStringLiteral("2"));
}

AsciiCanLine::~AsciiCanLine() = default;

bool AsciiCanLine::initialise()
{
    m_canId = *getParam(canIdKey);
    m_dataLength = *getParam(QStringLiteral("dataLength"));
    return true;
}
