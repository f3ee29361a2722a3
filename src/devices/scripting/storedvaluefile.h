#pragma once

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

class StoredVariable;

/// An INI file that stored variables keep their values in, shared by every
/// device that names it. Opened anew by each device, a file of many values
/// was read again for every load and written whole for every save: the
/// start and the exit of N devices on one file took time in N². Held open,
/// the file is read once, and again only when it changes on disk; the values
/// the devices save at program exit are written together: once the last
/// device that saves then has saved or stopped, or once the event loop of
/// the thread that saved turns, whichever comes first.
class StoredValueFile : public std::enable_shared_from_this<StoredValueFile>
{
public:
    /// The file at `path`, resolved against the current folder now, shared
    /// with every other holder of the same file.
    static std::shared_ptr<StoredValueFile> open(const QString& path);
    ~StoredValueFile();
    Q_DISABLE_COPY(StoredValueFile)

    /// The value under `key`, `fallback` when the file has none.
    QVariant value(const QString& key, const QVariant& fallback);
    /// Stores the value and writes the file at once; false when the file
    /// could not be written.
    bool write(const QString& key, const QVariant& value);

    /// `saver` saves at program exit: the values saved then wait for it.
    void awaitExitSave(const StoredVariable* saver);
    /// `saver` no longer saves at exit (it stops or goes); the waiting
    /// values are written when it was the last one awaited, or when the
    /// write that waits for the event loop was posted with it.
    void dropExitSave(const StoredVariable* saver);
    /// Keeps the value; the file is written once no other awaited saver is
    /// left or the event loop turns. Where that write fails, each saver whose
    /// value it held reports it, in its own thread.
    void writeAtExit(StoredVariable* saver, const QString& key, const QVariant& value);

private:
    explicit StoredValueFile(const QString& path);
    /// Writes the waiting values once no saver is awaited.
    void writeOnceNoneAwaited(QMutexLocker& lock);
    /// Writes the waiting values and has their savers report a failed
    /// write; releases the lock.
    void writeWaiting(QMutexLocker& lock);
    /// Writes the waiting values together with `key` and `value` (when the
    /// key is not empty); under the lock.
    bool writeAll(const QString& key = QString(), const QVariant& value = QVariant());

    const QString m_path;
    QMutex m_lock;
    /// Never written through: while it exists, the framework keeps the file
    /// read, which it does not for a file of more than a few dozen values
    /// that no one holds open.
    QSettings m_keeper;
    QSet<const StoredVariable*> m_awaited;
    QHash<QString, QVariant> m_waiting;
    QVector<QPointer<StoredVariable> > m_waitingSavers;
    bool m_writePosted = false;
    /// The saver whose thread the posted write runs in, with it as context.
    const StoredVariable* m_postedTo = nullptr;
};
