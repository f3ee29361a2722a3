/*
 * Turns a QML document into objects that string-based Qt connections can reach. A load compiles
 * the source, creates the root item, reads its meta-object for declared members and matches two
 * maps of wrappers, keyed by signature, against them. Values come in through slot wrappers, which
 * act on the root item, and go out through signals of the item relayed to signal wrappers. One
 * mutex guards the maps and the initialised flag; compiling and creating QML run outside it, so
 * lookups on another thread do not wait for them.
 */
#include "devices/scripting/qmldeviceimpl.h"

#include "devices/scripting/qmlsignalwrapper.h"
#include "devices/scripting/qmlslotwrapper.h"
#include "model/methodcodes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QUrl>

namespace {

const QString fileSource = QStringLiteral("file");
const QString parameterSource = QStringLiteral("parameter");
const QString changeSuffix = QStringLiteral("Changed()");

/// The parameter list of a signature, parentheses included.
QString parameterPart(const QString& signature)
{
    return signature.mid(signature.indexOf(QLatin1Char('(')));
}

/// The setter key of a property, or empty for a type no setter takes.
QString setterKey(const QString& property, const QVariant& value)
{
    if (!value.isValid() || property.isEmpty())
        return QString();
    QString parameters;
    // The type is that of the value held right after creation, so a var property that starts as
    // text gets a QString setter.
    switch (value.userType()) {
    case QMetaType::Double:
        parameters = QStringLiteral("(double)");
        break;
    case QMetaType::Int:
        parameters = QStringLiteral("(int)");
        break;
    case QMetaType::QString:
        parameters = QStringLiteral("(QString)");
        break;
    case QMetaType::Bool:
        parameters = QStringLiteral("(bool)");
        break;
    default:
        return QString();
    }
    // Property "speed" holding 1.5 becomes "setSpeed(double)".
    return QStringLiteral("set") + property.at(0).toUpper() + property.mid(1) + parameters;
}

// The parameter list at the end of the key picks the class. A setter also needs the property name,
// as "setSpeed" no longer shows the case of its first letter; a function's name is cut from the
// key, "show(QVariant)" less 10 characters being "show". Other types give null, and the member
// gets no wrapper.
QmlSlotWrapper* makeSlotWrapper(const QString& key, const QString& property, QQuickItem* item)
{
    if (key.endsWith(QLatin1String("(double)")))
        return new QmlSlotDoubleWrapper(item, property);
    if (key.endsWith(QLatin1String("(int)")))
        return new QmlSlotIntWrapper(item, property);
    if (key.endsWith(QLatin1String("(QString)")))
        return new QmlSlotStringWrapper(item, property);
    if (key.endsWith(QLatin1String("(bool)")))
        return new QmlSlotBoolWrapper(item, property);
    if (key.endsWith(QLatin1String("()")))
        return new QmlSlotEventWrapper(item, key.left(key.size() - 2));
    if (key.endsWith(QLatin1String("(QVariant)")))
        return new QmlSlotVariantWrapper(item, key.left(key.size() - int(qstrlen("(QVariant)"))));
    return nullptr;
}

QmlSignalWrapper* makeSignalWrapper(const QString& key)
{
    if (key.endsWith(QLatin1String("(double)")))
        return new QmlSignalDoubleWrapper();
    if (key.endsWith(QLatin1String("(int)")))
        return new QmlSignalIntWrapper();
    if (key.endsWith(QLatin1String("(QString)")))
        return new QmlSignalStringWrapper();
    if (key.endsWith(QLatin1String("(bool)")))
        return new QmlSignalBoolWrapper();
    if (key.endsWith(QLatin1String("()")))
        return new QmlSignalEventWrapper();
    if (key.endsWith(QLatin1String("(QVariant)")))
        return new QmlSignalVariantWrapper();
    return nullptr;
}

} // namespace

QmlDeviceImpl::QmlDeviceImpl(QQmlEngine* engine) : m_engine(engine)
{
}

QmlDeviceImpl::~QmlDeviceImpl()
{
    // The item goes before the engine whose context it was created in. Slot wrappers hold it
    // through a QPointer, which turns null here.
    delete m_item;
    m_item = nullptr;
    m_slotWrappers.clear();
    m_signalWrappers.clear();
    delete m_engine;
}

QQmlEngine* QmlDeviceImpl::getEngine()
{
    // An engine passed to the constructor is returned as it stands; the paths below are set only
    // on one made here.
    if (!m_engine) {
        m_engine = new QQmlEngine();
        // Never the process's current folder: an import may load a native
        // plugin, and where the host happened to start must not decide
        // which code that is.
        const QString appFolder = QCoreApplication::applicationDirPath();
        m_engine->setBaseUrl(QUrl::fromLocalFile(appFolder + QLatin1Char('/')));
        m_engine->addImportPath(appFolder);
        m_engine->addImportPath(appFolder + QStringLiteral("/data/"));
    }
    return m_engine;
}

QQuickItem* QmlDeviceImpl::getItem() const
{
    return m_item;
}

bool QmlDeviceImpl::isInitialised() const
{
    QMutexLocker lock(&m_lock);
    return m_initialised;
}

// The new item is created in full before the earlier one is touched: each error return leaves the
// old item, the wrappers, the initialised flag and `changed` as they were.
QString QmlDeviceImpl::init(QObject* parent, const QString& sourceData, const QString& sourceCode,
                            const QString& sourceType, bool& changed)
{
    QQmlEngine* engine = getEngine();
    QQmlComponent component(engine);
    // A file edited since the last load is read again.
    engine->clearComponentCache();

    const bool fromFile = sourceType == fileSource;
    const QString sourceName = fromFile ? sourceData : QCoreApplication::translate("QmlDeviceImpl", "Source");
    if (fromFile) {
        const QFileInfo file(sourceData);
        engine->addImportPath(file.absolutePath());
        component.loadUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
    } else if (sourceType == parameterSource) {
        component.setData(sourceCode.toUtf8(), QUrl());
    } else {
        return QCoreApplication::translate("QmlDeviceImpl", "Unknown source type \"%1\": use \"%2\" or \"%3\"\n")
            .arg(sourceType, fileSource, parameterSource);
    }

    if (!component.isReady())
        return formatQmlErrors(component.errors(), sourceName);

    QObject* created = component.create(engine->rootContext());
    auto* item = qobject_cast<QQuickItem*>(created);
    // When create() fails it gives null and the component holds the errors. A root such as
    // QtObject is created without error but is no QQuickItem; the caller of create() owns it, so
    // it is deleted here and gets its own message.
    if (!item) {
        delete created;
        const QString errors = formatQmlErrors(component.errors(), sourceName);
        if (!errors.isEmpty())
            return errors;
        return QCoreApplication::translate("QmlDeviceImpl", "%1: the root object is not an Item\n").arg(sourceName);
    }
    item->setObjectName(parent ? parent->objectName() + QStringLiteral("_QML") : QStringLiteral("_QML"));

    // A repeated load without deinit() replaces the earlier item.
    QQuickItem* previous = m_item;
    m_item = item;
    delete previous;

    QMap<QString, QString> slotNames;
    QStringList signalList;
    discoverMembers(slotNames, signalList);

    QMutexLocker lock(&m_lock);
    changed = false;
    reconcileSlots(slotNames, changed);
    reconcileSignals(parent, signalList, changed);
    m_initialised = true;
    return QString();
}

void QmlDeviceImpl::discoverMembers(QMap<QString, QString>& slotNames, QStringList& signalList) const
{
    // From the offset on: only what the document declares, none of Item's own.
    const QMetaObject* meta = m_item->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString signature = QString::fromLatin1(method.methodSignature());
        // A property shows up through its notify signal: "speedChanged()" less 9 characters is
        // "speed", which becomes a setter. A signal that merely has such a name finds no valid
        // property value and is skipped, so nothing ending this way becomes an output.
        if (signature.endsWith(changeSuffix)) {
            const QString property = signature.left(signature.size() - changeSuffix.size());
            const QString key = setterKey(property, m_item->property(property.toUtf8().constData()));
            if (!key.isEmpty())
                slotNames.insert(key, property);
            continue;
        }
        if (signature.contains(QLatin1Char(',')))
            continue;
        // The empty property name marks a function. A function setSpeed(QVariant) does not clash
        // with a property speed, whose key is "setSpeed(double)".
        if (method.methodType() == QMetaMethod::Slot)
            slotNames.insert(signature, QString());
        else if (method.methodType() == QMetaMethod::Signal)
            signalList.append(signature);
    }
}

void QmlDeviceImpl::reconcileSlots(const QMap<QString, QString>& slotNames, bool& changed)
{
    // Dropping an entry deletes the wrapper and with it the connections made to it. A property
    // changed from int to real counts as one removed and one added, because its type is part of
    // the key.
    for (auto it = m_slotWrappers.begin(); it != m_slotWrappers.end();) {
        if (slotNames.contains(it.key())) {
            ++it;
        } else {
            it = m_slotWrappers.erase(it);
            changed = true;
        }
    }
    for (auto it = slotNames.cbegin(); it != slotNames.cend(); ++it) {
        if (m_slotWrappers.contains(it.key()))
            continue;
        changed = true;
        if (QmlSlotWrapper* wrapper = makeSlotWrapper(it.key(), it.value(), m_item))
            m_slotWrappers.insert(it.key(), QSharedPointer<QmlSlotWrapper>(wrapper));
    }
    // The QPointer of a kept wrapper went null with the earlier item, so its input is dropped
    // until it gets the new one here.
    for (const QSharedPointer<QmlSlotWrapper>& wrapper : qAsConst(m_slotWrappers))
        wrapper->setItem(m_item);
}

void QmlDeviceImpl::reconcileSignals(QObject* parent, const QStringList& signalList, bool& changed)
{
    for (auto it = m_signalWrappers.begin(); it != m_signalWrappers.end();) {
        if (signalList.contains(it.key())) {
            ++it;
        } else {
            it = m_signalWrappers.erase(it);
            changed = true;
        }
    }
    const QString owner = parent ? parent->objectName() : QString();
    for (const QString& signal : signalList) {
        if (m_signalWrappers.contains(signal))
            continue;
        changed = true;
        if (QmlSignalWrapper* wrapper = makeSignalWrapper(signal)) {
            wrapper->setObjectName(owner + QLatin1Char('_') + signal.left(signal.indexOf(QLatin1Char('('))));
            m_signalWrappers.insert(signal, QSharedPointer<QmlSignalWrapper>(wrapper));
        }
    }
    // Kept wrappers are connected again too: their old connections ended with the deleted item, so
    // nothing is relayed twice. The parameter lists have to agree, so "alarm(bool)" goes to
    // "output(bool)".
    for (auto it = m_signalWrappers.cbegin(); it != m_signalWrappers.cend(); ++it) {
        QObject::connect(m_item, signalCode(it.key()).constData(), it.value().data(),
                         signalCode(QStringLiteral("output") + parameterPart(it.key())).constData(),
                         Qt::AutoConnection);
    }
}

void QmlDeviceImpl::deinit()
{
    // The item is deleted after the lock is released, because its destruction can run QML handlers
    // and the mutex is not recursive. A second call deletes null.
    QQuickItem* item = m_item;
    {
        QMutexLocker lock(&m_lock);
        m_item = nullptr;
        m_initialised = false;
    }
    delete item;
}

QStringList QmlDeviceImpl::grabMethods(const QString& filter, QMetaMethod::MethodType type, bool) const
{
    QMutexLocker lock(&m_lock);
    if (!m_initialised)
        return QStringList();
    // A type other than Slot is answered with the signals. The filter is a case-sensitive prefix,
    // and an empty one lets each key through.
    const QStringList keys = type == QMetaMethod::Slot ? m_slotWrappers.keys() : m_signalWrappers.keys();
    QStringList result;
    for (const QString& key : keys) {
        if (key.startsWith(filter))
            result.append(key);
    }
    return result;
}

// `signature` must hold the parameter list on entry, since only the part before it is replaced:
// "setSpeed(double)" becomes "input(double)". The map keeps the wrapper, so the pointer lasts
// until a reload drops the member or the host is deleted. The initialised flag is not checked, so
// wrappers are still found after deinit().
QObject* QmlDeviceImpl::getSlotWrapper(QString key, QString& signature) const
{
    QMutexLocker lock(&m_lock);
    const auto found = m_slotWrappers.constFind(key);
    if (found == m_slotWrappers.constEnd())
        return nullptr;
    signature = QStringLiteral("input") + parameterPart(signature);
    return found.value().data();
}

QObject* QmlDeviceImpl::getSignalWrapper(QString key, QString& signature) const
{
    QMutexLocker lock(&m_lock);
    const auto found = m_signalWrappers.constFind(key);
    if (found == m_signalWrappers.constEnd())
        return nullptr;
    signature = QStringLiteral("output") + parameterPart(signature);
    return found.value().data();
}

QString QmlDeviceImpl::formatQmlErrors(const QList<QQmlError>& errors, const QString& source)
{
    QString text;
    // The multi-argument arg() fills the places in one pass, so a "%1" inside a path or message
    // stays as it is.
    for (const QQmlError& error : errors)
        text += QStringLiteral("%1: %2:%3: %4\n")
                    .arg(source, QString::number(error.line()), QString::number(error.column()), error.description());
    return text;
}
