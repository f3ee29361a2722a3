/*
 * Runs a QML document as a device: parameters pick a file or inline text, and a host object
 * compiles it and supplies the objects that connections attach to. Initialising makes the host if
 * there is none, then has it load the document; lookups and method lists go to the host from then
 * on. The host pointer is shared between threads: it is published with release order and read with
 * acquire order, so a lookup on another thread sees either null or a fully built host.
 */
#include "devices/scripting/qmldevice.h"

#include "devices/scripting/qmldeviceimpl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlEngine>
#include <QUrl>

namespace {

const QString sourceTypeKey = QStringLiteral("sourceType");
const QString sourceDataKey = QStringLiteral("sourceData");
const QString sourceCodeKey = QStringLiteral("sourceCode");
const QString fileSource = QStringLiteral("file");
const QString parameterSource = QStringLiteral("parameter");

} // namespace

QmlDevice::QmlDevice()
{
    Param* param = addParam(sourceTypeKey, fileSource, QStringList{fileSource, parameterSource}, true);
    param->setDisplayName(tr("Source type"));
    param->setDescription(
        tr("Use file to load .qml from from file, use parameter to load .qml from parameter."));

    param = addParam(sourceDataKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Source data"));
    param->setDescription(tr("Use this parameter to store path to qml."));
    param->addEnabledCondition(sourceTypeKey, QStringList{fileSource});

    param = addParam(sourceCodeKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Source code"));
    param->setDescription(tr("Use this parameter to store the qml."));
    param->setUnit(QStringLiteral("multiline"));
    param->addEnabledCondition(sourceTypeKey, QStringList{parameterSource});
}

QmlDevice::~QmlDevice()
{
    releaseHost();
}

QObject* QmlDevice::getProvider(const QString& method, QString& methodOut)
{
    // Without a host the base class answers. With one the base class is no longer asked, so a
    // signature the document does not declare gives null.
    QmlDeviceImpl* host = m_host.loadAcquire();
    return host ? host->getSignalWrapper(method, methodOut) : BaseDevice::getProvider(method, methodOut);
}

QObject* QmlDevice::getReceiver(const QString& method, QString& methodOut)
{
    QmlDeviceImpl* host = m_host.loadAcquire();
    return host ? host->getSlotWrapper(method, methodOut) : BaseDevice::getReceiver(method, methodOut);
}

bool QmlDevice::initialise()
{
    // Deinitialising keeps the host, so a later initialisation reuses it together with the
    // wrappers that existing connections are attached to.
    if (!m_host.loadAcquire()) {
        auto* engine = new QQmlEngine();
        // Imports are looked up beside the program, never in the process's
        // current folder: an import may load a native plugin.
        const QString appFolder = QCoreApplication::applicationDirPath();
        engine->setBaseUrl(QUrl::fromLocalFile(appFolder + QLatin1Char('/')));
        engine->addImportPath(appFolder);
        m_host.storeRelease(new QmlDeviceImpl(engine));
    }

    const QString sourceType = *getParam(sourceTypeKey);
    const QString sourceData = *getParam(sourceDataKey);
    const QString sourceCode = *getParam(sourceCodeKey);
    if (!paramsOk())
        return false;
    if (sourceType == fileSource && sourceData.isEmpty())
        return error(tr("Source data/file not set"));

    bool changed = false;
    const QString errors = m_host.loadAcquire()->init(this, sourceData, sourceCode, sourceType, changed);
    if (!errors.isEmpty())
        return error(errors);

    // Emitted after init() has returned and released its lock, so a listener that lists the
    // methods at once gets the new set and does not block.
    if (changed)
        emit methodsChanged();
    setDescription(sourceType == fileSource ? sourceData : tr("Script from parameter"));
    return true;
}

void QmlDevice::deinitialise()
{
    if (QmlDeviceImpl* host = m_host.loadAcquire())
        host->deinit();
}

QStringList QmlDevice::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QmlDeviceImpl* host = m_host.loadAcquire();
    return host ? host->grabMethods(name, type, includeBase) : QStringList();
}

bool QmlDevice::event(QEvent* event)
{
    // The engine, the item and the wrappers belong to the thread the device
    // leaves (at shutdown, when it goes back to the manager's thread to be
    // deleted): they are released here, while that thread still runs them.
    if (event->type() == QEvent::ThreadChange)
        releaseHost();
    return BaseDevice::event(event);
}

void QmlDevice::releaseHost()
{
    // The pointer is swapped out before the delete, so a lookup that starts meanwhile gets null. A
    // second call, from the destructor after a thread change, deletes null, which does nothing.
    delete m_host.fetchAndStoreOrdered(nullptr);
}
