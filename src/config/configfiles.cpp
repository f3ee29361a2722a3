#include "config/configfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const WriteResult result = replaceFile(path, bytes);
    if (result.ok())
        return true;
    logFailure(QStringLiteral("write ") + quoted(path), result.describe());
    return false;
}

QString ConfigFiles::WriteResult::describe() const
{
    switch (failure) {
    case Failure::None:
        return QString();
    case Failure::NoSpace:
        return QStringLiteral("no space left on the device that holds ") + quoted(path);
    case Failure::ReadOnlyFile:
        return QStringLiteral("the file ") + quoted(path) + QStringLiteral(" is read-only");
    case Failure::ReadOnlyFolder:
        return QStringLiteral("the folder ") + quoted(path) + QStringLiteral(" is read-only");
    case Failure::ReadOnlyFileSystem:
        return QStringLiteral("the file system that holds ") + quoted(path) + QStringLiteral(" is read-only");
    case Failure::Other:
        break;
    }
    return QStringLiteral("cannot write ") + quoted(path) + QStringLiteral(": ") + qt_error_string(error);
}

namespace {

using Failure = ConfigFiles::Failure;

/// The failure an error number stands for; `denied` is what a refused
/// permission means at the step that met it.
ConfigFiles::WriteResult failed(int error, const QString& path, Failure denied)
{
    ConfigFiles::WriteResult result;
    result.error = error;
    result.path = path;
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        result.failure = Failure::NoSpace;
        break;
    case EROFS:
        result.failure = Failure::ReadOnlyFileSystem;
        break;
    case EACCES:
    case EPERM:
        result.failure = denied;
        break;
    default:
        result.failure = Failure::Other;
        break;
    }
    return result;
}

/// The file a path leads to through its symbolic links, or the path itself
/// when the links go round or lead too deep.
QString followLinks(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128; ++depth) {
        if (!info.isSymLink())
            return info.filePath();
        info.setFile(info.symLinkTarget());
    }
    return path;
}

/// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    /// Closes now, answering the error number of the close, 0 when none.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

/// Writes every byte, through interruptions and short writes; answers the
/// error number that stopped it, 0 when all went.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

} // namespace

ConfigFiles::WriteResult ConfigFiles::replaceFile(const QString& path, const QByteArray& bytes)
{
    const ReplacementScope replacing;
    const QString target = followLinks(path);
    const QByteArray targetName = QFile::encodeName(target);
    const QString folder = QFileInfo(target).absolutePath();

    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    // Root passes this check on any file of a writable file system: the
    // permission bits then decide nothing, as for every other program.
    if (exists && ::access(targetName.constData(), W_OK) != 0)
        return failed(errno, target, Failure::ReadOnlyFile);

    // The temporary file is made beside the target, on the same file
    // system, so that the rename replaces the target in one step. The mode
    // passes through the umask, as for any new file; an existing target's
    // permissions are then copied over.
    QByteArray temporaryName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporaryName = targetName + '.'
                        + QByteArray::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36);
        fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(errno, folder, Failure::ReadOnlyFolder);
    }
    if (fd < 0)
        return failed(EEXIST, folder, Failure::Other);
    Descriptor file(fd);
    auto discard = [&temporaryName](int error, const QString& about, Failure denied) {
        ::unlink(temporaryName.constData());
        return failed(error, about, denied);
    };

    if (exists && ::fchmod(file.get(), existing.st_mode & 07777) != 0)
        return discard(errno, target, Failure::Other);
    if (const int error = writeAll(file.get(), bytes))
        return discard(error, target, Failure::Other);
    // On disk before it takes the target's place, so that a power cut never
    // leaves an empty or partial configuration under the target's name.
    if (::fsync(file.get()) != 0)
        return discard(errno, target, Failure::Other);
    if (const int error = file.close())
        return discard(error, target, Failure::Other);
    if (::rename(temporaryName.constData(), targetName.constData()) != 0) {
        const int error = errno;
        return discard(error, error == EACCES || error == EPERM ? folder : target, Failure::ReadOnlyFolder);
    }
    WriteResult result;
    result.path = target;
    return result;
}
