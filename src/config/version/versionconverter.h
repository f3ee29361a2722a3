#pragma once

#include "quarn_export.h"

#include <yaml-cpp/yaml.h>

class QString;

/// Brings configuration documents of older format versions to the current
/// one, in memory or, through `run`, as a command-line tool on a file.
class QUARN_EXPORT VersionConverter
{
public:
    static constexpr int latestVersion = 15;
    /// Versions of 0 and below are logged one line each up to this count;
    /// the rest share one summary line.
    static constexpr int maxVersionMessages = 16;

    /// Runs the upgrade steps from `version` up to the latest on the tree; a
    /// version of 0 or below is logged as unsupported and runs every step.
    /// Leaves "configVersion" alone; the caller sets it and decides whether
    /// to write the result. Errors of the YAML library reach the caller.
    static void updateToLatest(YAML::Node& document, int version);

    /// Upgrades the configuration file named by the command line in place.
    /// Returns 0 when the file was converted or needed no conversion, 1 when
    /// it was refused or could not be read, parsed, upgraded or written.
    static int run(int argc, char** argv);

    /// The version line the host programs print: the library's release and
    /// the configuration format it writes.
    static QString programVersion();

    VersionConverter() = delete;

private:
    static int convertFile(const QString& path);
};
