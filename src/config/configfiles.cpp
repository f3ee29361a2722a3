#include "config/configfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <mutex>

namespace {

const QString stampFormat = QStringLiteral("yyMMdd_HHmmss");

// Recursive: a replacement may be made of others (a copy replaced as a
// whole is a removal and a copy).
std::recursive_mutex& replacementMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void logFailure(const QString& what, const QString& reason)
{
    qCritical().noquote() << QStringLiteral("Cannot ") + what + QStringLiteral(": ") + reason;
}

QString quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

ConfigFiles::ReplacementScope::ReplacementScope()
{
    replacementMutex().lock();
}

ConfigFiles::ReplacementScope::~ReplacementScope()
{
    replacementMutex().unlock();
}

void ConfigFiles::holdReplacements()
{
    replacementMutex().lock();
}

QString ConfigFiles::newestBackup(const QString& configPath)
{
    const QFileInfo config(configPath);
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(config.fileName())
                                     + QStringLiteral("_(.{6}_.{6})\\.backup$"),
                                     QRegularExpression::DotMatchesEverythingOption);
    const QFileInfoList candidates = config.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);

    // A stamp that is not a date ranks below every real one; among equal
    // ranks the name decides, so the choice never depends on the listing.
    QString newest;
    QDateTime newestStamp;
    for (const QFileInfo& candidate : candidates) {
        const QRegularExpressionMatch match = pattern.match(candidate.fileName());
        if (!match.hasMatch())
            continue;
        const QDateTime stamp = QDateTime::fromString(match.captured(1), stampFormat);
        const bool later = newest.isEmpty() || (stamp.isValid() && !newestStamp.isValid())
                           || (stamp.isValid() == newestStamp.isValid() && stamp > newestStamp)
                           || (stamp == newestStamp && candidate.filePath() > newest);
        if (later) {
            newest = candidate.filePath();
            newestStamp = stamp;
        }
    }
    return newest;
}

QString ConfigFiles::setAsideName(const QString& configPath, const QDateTime& now)
{
    return configPath + now.toString(QStringLiteral("_") + stampFormat) + QStringLiteral("corrupted");
}

bool ConfigFiles::rename(const QString& from, const QString& to)
{
    QFile file(from);
    if (file.rename(to))
        return true;
    logFailure(QStringLiteral("rename ") + quoted(from) + QStringLiteral(" to ") + quoted(to), file.errorString());
    return false;
}

bool ConfigFiles::copy(const QString& from, const QString& to)
{
    // The copy is made under a temporary name in the target's folder.
    const ReplacementScope replacing;
    QFile file(from);
    if (file.copy(to))
        return true;
    logFailure(QStringLiteral("copy ") + quoted(from) + QStringLiteral(" to ") + quoted(to), file.errorString());
    return false;
}

bool ConfigFiles::remove(const QString& path)
{
    QFile file(path);
    if (file.remove())
        return true;
    logFailure(QStringLiteral("remove ") + quoted(path), file.errorString());
    return false;
}

bool ConfigFiles::createEmpty(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        return true;
    logFailure(QStringLiteral("create ") + quoted(path), file.errorString());
    return false;
}

bool ConfigFiles::replaceCopy(const QString& path, const QString& copyPath)
{
    const ReplacementScope replacing;
    if (QFileInfo::exists(copyPath) && !remove(copyPath))
        return false;
    return copy(path, copyPath);
}

bool ConfigFiles::writeAtomically(const QString& path, const QByteArray& bytes)
{
    const ReplacementScope replacing;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        logFailure(QStringLiteral("write ") + quoted(path), file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        logFailure(QStringLiteral("write ") + quoted(path), file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        logFailure(QStringLiteral("write ") + quoted(path), file.errorString());
        return false;
    }
    return true;
}
