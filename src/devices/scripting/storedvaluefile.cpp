#include "devices/scripting/storedvaluefile.h"

#include "devices/scripting/storedvariable.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>

namespace {

QMutex filesLock;
QHash<QString, std::weak_ptr<StoredValueFile> >& openFiles()
{
    static QHash<QString, std::weak_ptr<StoredValueFile> > files;
    return files;
}

} // namespace

std::shared_ptr<StoredValueFile> StoredValueFile::open(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QMutexLocker lock(&filesLock);
    std::weak_ptr<StoredValueFile>& entry = openFiles()[absolute];
    std::shared_ptr<StoredValueFile> file = entry.lock();
    if (!file) {
        file.reset(new StoredValueFile(absolute));
        entry = file;
    }
    return file;
}

StoredValueFile::StoredValueFile(const QString& path) : m_path(path), m_keeper(path, QSettings::IniFormat)
{
    // It takes no events, and goes with the last holder, in whichever
    // thread that is.
    m_keeper.moveToThread(nullptr);
}

StoredValueFile::~StoredValueFile()
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_waiting.isEmpty())
            writeAll();
    }
    QMutexLocker lock(&filesLock);
    // A holder that opened the file anew may have taken the entry already.
    const auto found = openFiles().find(m_path);
    if (found != openFiles().end() && found->expired())
        openFiles().erase(found);
}

QVariant StoredValueFile::value(const QString& key, const QVariant& fallback)
{
    QMutexLocker lock(&m_lock);
    // A value saved at exit that waits for the others counts as written.
    const auto waiting = m_waiting.constFind(key);
    if (waiting != m_waiting.constEnd())
        return waiting.value();
    // Made anew, as each load made it before: it reads the file again when
    // it changed on disk since, and only then.
    QSettings settings(m_path, QSettings::IniFormat);
    return settings.value(key, fallback);
}

bool StoredValueFile::write(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_lock);
    return writeAll(key, value);
}

void StoredValueFile::awaitExitSave(const StoredVariable* saver)
{
    QMutexLocker lock(&m_lock);
    m_awaited.insert(saver);
}

void StoredValueFile::dropExitSave(const StoredVariable* saver)
{
    QMutexLocker lock(&m_lock);
    // The write posted to the saver's thread goes with the saver: Qt drops
    // a call queued to an object that is deleted. The values are written
    // now, as that call would have written them.
    if (m_writePosted && m_postedTo == saver) {
        m_awaited.remove(saver);
        writeWaiting(lock);
        return;
    }
    if (m_awaited.remove(saver))
        writeOnceNoneAwaited(lock);
}

void StoredValueFile::writeAtExit(StoredVariable* saver, const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_lock);
    m_waiting.insert(key, value);
    m_waitingSavers.append(saver);
    m_awaited.remove(saver);
    if (!m_awaited.isEmpty() && !m_writePosted) {
        // The others may be saving in this same pass of the event loop, as
        // the manager's shutdown runs them; a save that was not part of one
        // reaches the file once the loop turns.
        m_writePosted = true;
        m_postedTo = saver;
        const std::weak_ptr<StoredValueFile> self = shared_from_this();
        QMetaObject::invokeMethod(
            saver,
            [self] {
                if (const std::shared_ptr<StoredValueFile> file = self.lock()) {
                    QMutexLocker later(&file->m_lock);
                    file->writeWaiting(later);
                }
            },
            Qt::QueuedConnection);
    }
    writeOnceNoneAwaited(lock);
}

void StoredValueFile::writeOnceNoneAwaited(QMutexLocker& lock)
{
    if (m_awaited.isEmpty())
        writeWaiting(lock);
}

void StoredValueFile::writeWaiting(QMutexLocker& lock)
{
    m_writePosted = false;
    m_postedTo = nullptr;
    if (m_waiting.isEmpty())
        return;
    const QVector<QPointer<StoredVariable> > savers = m_waitingSavers;
    const bool written = writeAll();
    // Told outside the lock: a report may reach a slot that uses the file.
    lock.unlock();
    if (written)
        return;
    for (const QPointer<StoredVariable>& waiting : savers) {
        if (StoredVariable* device = waiting.data())
            QMetaObject::invokeMethod(device, [device] { device->reportUnwrittenValue(); });
    }
}

bool StoredValueFile::writeAll(const QString& key, const QVariant& value)
{
    // Made anew for each write, as before: a settings object keeps the
    // status of its first failure for good.
    QSettings settings(m_path, QSettings::IniFormat);
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        if (it.key() != key)
            settings.setValue(it.key(), it.value());
    }
    if (!key.isEmpty())
        settings.setValue(key, value);
    m_waiting.clear();
    m_waitingSavers.clear();
    settings.sync();
    return settings.status() == QSettings::NoError;
}
