/*
 * Keeps the file name read by initialise() and, on each runConfig() call, hands it to the device
 * manager as a load request.
 */
#include "devices/system/runconfig.h"

#include "manager/devicemanager.h"

namespace {

const QString filenameKey = QStringLiteral("filename");

} // namespace

RunConfig::RunConfig()
{
    addParam(filenameKey, QStringLiteral("next.yml"), QStringList(), true);
}

RunConfig::~RunConfig() = default;

bool RunConfig::initialise()
{
    m_filename = static_cast<QString>(*getParam(filenameKey));
    m_hasFilename = true;
    setDescription(QStringLiteral("RUN(") + m_filename + QLatin1Char(')'));
    return true;
}

void RunConfig::runConfig()
{
    if (!m_hasFilename || !m_deviceManager)
        return;
    // Queued, so this slot returns before the manager acts on the request; the event carries its
    // own copy of the name.
    QMetaObject::invokeMethod(m_deviceManager, "requestLoadNewConfig", Qt::QueuedConnection,
                              Q_ARG(QString, m_filename));
}
