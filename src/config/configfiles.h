#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

/// The file operations around a configuration file: backups beside it, the
/// set-aside copy of a damaged file, the ".bak" copy, and writes that
/// replace a file in one step. Every operation that fails is logged with
/// the paths and the system's reason, and reported by its result.
class QUARN_EXPORT ConfigFiles
{
public:
    /// Why a file could not be replaced, in the terms a person can act on.
    enum class Failure { None, NoSpace, ReadOnlyFile, ReadOnlyFolder, ReadOnlyFileSystem, Other };

    /// The outcome of a replacement: what went wrong, the system's error
    /// number behind it and the path it concerned.
    struct WriteResult
    {
        Failure failure = Failure::None;
        int error = 0;
        QString path;
        bool ok() const { return failure == Failure::None; }
        /// The cause as a person reads it, naming the file or folder.
        QString describe() const;
    };

    /// Held for the whole course of every replacement through a temporary
    /// file, by this class and by every other writer of such files.
    class ReplacementScope
    {
    public:
        ReplacementScope();
        ~ReplacementScope();
        ReplacementScope(const ReplacementScope&) = delete;
        ReplacementScope& operator=(const ReplacementScope&) = delete;
    };

    /// For a host about to end the process at once: waits until no file is
    /// being replaced and keeps every later replacement from starting, so
    /// that each file is left whole, old or new, and no temporary file stays
    /// behind. Never undone; the calling thread must not write files itself.
    static void holdReplacements();

    /// The newest of the backups beside the configuration (the file's name
    /// followed by "_yyMMdd_HHmmss.backup", any character accepted in the
    /// stamp), by the time stamp in the name; empty when there is none.
    static QString newestBackup(const QString& configPath);
    /// The configuration's path followed by "_yyMMdd_HHmmss" and "corrupted".
    static QString setAsideName(const QString& configPath, const QDateTime& now);

    static bool rename(const QString& from, const QString& to);
    static bool copy(const QString& from, const QString& to);
    static bool remove(const QString& path);
    static bool createEmpty(const QString& path);
    /// Replaces `copyPath` by a copy of `path`.
    static bool replaceCopy(const QString& path, const QString& copyPath);
    /// Writes the bytes under a temporary name and moves them over `path`;
    /// until then the old file stays whole.
    static bool writeAtomically(const QString& path, const QByteArray& bytes);
    /// As `writeAtomically`, logging nothing: the caller decides what to
    /// say. A file that exists and may not be written is left alone. The
    /// new file gets the old one's permissions; a symbolic link is
    /// followed, so that the file it points to is replaced.
    static WriteResult replaceFile(const QString& path, const QByteArray& bytes);

    ConfigFiles() = delete;
};
