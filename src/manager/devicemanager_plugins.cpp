#include "manager/devicemanager.h"
#include "manager/deviceplugininterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPluginLoader>

#include <exception>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

/// The first plugin folder. A relative path is taken beside the executable:
/// the current directory is wherever the process was started from, and
/// whoever controls it must not be able to put code into the process.
QString firstPluginFolder()
{
    const QString path = DeviceManager::pluginPath;
    if (QDir::isAbsolutePath(path))
        return path;
    if (!QCoreApplication::instance()) {
        qWarning().noquote() << QStringLiteral("Plugin folder \"%1\" is relative and no application is running to "
                                               "resolve it against; it is not searched")
                                    .arg(path);
        return QString();
    }
    return QDir(QCoreApplication::applicationDirPath()).filePath(path);
}

/// Why a plugin file or folder must not be loaded from, or an empty text.
/// Loading a library runs its code with the rights of the process, so only
/// root or the process's own user may be able to change it.
QString untrustedReason(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("its owner and permissions cannot be read");
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("it is writable by group or others");
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return QStringLiteral("it is owned by user %1, neither root nor the user of this process").arg(status.st_uid);
#else
    Q_UNUSED(path)
#endif
    return QString();
}

} // namespace

void DeviceManager::loadPlugins()
{
    const QStringList folders{
        firstPluginFolder(),
        QStringLiteral("/usr/lib/quarn/plugins/"),
        QStringLiteral("/usr/share/quarn/plugins/"),
        QStringLiteral("/usr/local/share/quarn/plugins/"),
        QDir::homePath() + QStringLiteral("/.local/share/quarn/plugins/"),
    };
    const QStringList patterns{QStringLiteral("*.dll"), QStringLiteral("*.so")};

    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        const QStringList entries = dir.entryList(patterns, QDir::Files, QDir::NoSort);
        if (entries.isEmpty())
            continue;
        const QString folderProblem = untrustedReason(dir.absolutePath());
        if (!folderProblem.isEmpty()) {
            qWarning().noquote()
                << QStringLiteral("Plugin folder \"%1\" skipped: %2").arg(dir.absolutePath(), folderProblem);
            continue;
        }

        for (const QString& entry : entries) {
            const QString path = dir.absoluteFilePath(entry);
            const QString fileProblem = untrustedReason(path);
            if (!fileProblem.isEmpty()) {
                qWarning().noquote() << QStringLiteral("Plugin \"%1\" skipped: %2").arg(path, fileProblem);
                continue;
            }

            QPluginLoader loader(path);
            QObject* root = loader.instance();
            if (!root) {
                qWarning().noquote() << loader.errorString();
                continue;
            }
            auto* plugin = qobject_cast<DevicePluginInterface*>(root);
            if (!plugin) {
                qWarning().noquote() << "Could not load plugin: " << entry;
                continue;
            }
            // Plugin code is foreign to the manager; a failing plugin must not
            // take the manager, or the plugins after it, down with it. What it
            // registered before it failed stays registered.
            try {
                plugin->registerTypes(this);
            } catch (const std::exception& exception) {
                qWarning().noquote() << QStringLiteral("Plugin \"%1\" failed to register its types: %2")
                                            .arg(entry, QString::fromLocal8Bit(exception.what()));
                continue;
            } catch (...) {
                qWarning().noquote()
                    << QStringLiteral("Plugin \"%1\" failed to register its types: unknown exception").arg(entry);
                continue;
            }
            qDebug().noquote() << "Loaded plugin: " << entry;
        }
    }
}
