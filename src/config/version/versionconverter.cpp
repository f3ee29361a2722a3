/*
 * Upgrades a YAML configuration tree one format version at a time and offers this as a
 * command-line tool that rewrites a file in place. Each step function edits the device entries of
 * chosen types through the VCHelper edits, and a table ordered by version lets updateToLatest
 * start at the document's version and run on to the end. Steps build on each other, since a later
 * one may select devices by a type that an earlier one gave them. run() settles which file is
 * meant, and convertFile reads, checks, upgrades and emits it in memory before it writes anything.
 */
#include "config/version/versionconverter.h"

#include "config/version/vchelper.h"
#include "config/yamlfilereader.h"
#include "config/yamlstandins.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <iterator>

namespace {

using VCHelper::ForEachYamlDeviceWithType;

void upgradeFrom1(YAML::Node& document)
{
    ForEachYamlDeviceWithType(document, "output_bar", VCHelper::addWidgetPrefix);
}

void upgradeFrom2(YAML::Node& document)
{
    // Here just the listed parameters move under the prefix, so minThreshold becomes
    // widget/minThreshold and the others keep their names.
    ForEachYamlDeviceWithType(document, "output_digital", [](VCHelper::DeviceEntry& device) {
        VCHelper::addPrefixToParams(device, {"minThreshold", "maxThreshold", "precision", "labelSize", "valueSize"},
                                    VCHelper::widgetPrefix);
    });
    for (const char* type : {"adc", "gps", "serial"}) {
        ForEachYamlDeviceWithType(document, type, [](VCHelper::DeviceEntry& device) {
            VCHelper::ForEachSignal(device, VCHelper::replaceQStringWithQByteArray);
        });
    }
}

void upgradeFrom3(YAML::Node& document)
{
    // In a document older than version 3, the adc, gps and serial connections have already been
    // through the QByteArray edit of upgradeFrom2, which thus works on texts that still have the
    // sender-id argument.
    for (const char* type : {"modbus", "adc", "gps", "rotax", "serial"}) {
        ForEachYamlDeviceWithType(document, type, [](VCHelper::DeviceEntry& device) {
            VCHelper::ForEachSignal(device, VCHelper::deleteSerialSenderId);
        });
    }
}

void upgradeFrom4(YAML::Node& document)
{
    ForEachYamlDeviceWithType(document, "output_graph", [](VCHelper::DeviceEntry& device) {
        VCHelper::addPrefixToParams(device, {"minThreshold", "maxThreshold", "minValue", "maxValue", "precision"},
                                    VCHelper::widgetPrefix);
    });
}

void upgradeFrom5(YAML::Node& document)
{
    // The caption is renamed before the prefix pass, which therefore meets widget/caption and no
    // longer the bare name.
    ForEachYamlDeviceWithType(document, "indicator", [](VCHelper::DeviceEntry& device) {
        VCHelper::renameParameter(device, "name", "widget/caption");
    });
    ForEachYamlDeviceWithType(document, "indicator", VCHelper::addWidgetPrefix);
}

void upgradeFrom6(YAML::Node& document)
{
    const std::pair<const char*, const char*> renames[] = {
        {"convert_to_byte", "ConvertToByte"},          {"convert_to_double", "ConvertToDouble"},
        {"to_byte_array", "ConvertToByteArray"},       {"array_to_vector", "ByteArrayToVector"},
        {"got_data", "ConvertToEvent"},                {"trigger", "EmitOnEvent"},
    };
    // No new type, lower-cased, equals an old type in this list, so a device is changed by one
    // pass at most.
    for (const auto& rename : renames) {
        const std::string newType = rename.second;
        ForEachYamlDeviceWithType(document, rename.first, [&newType](VCHelper::DeviceEntry& device) {
            VCHelper::changeDeviceType(device, newType);
        });
    }
}

void renameParameters(YAML::Node& document, const char* type,
                      std::initializer_list<std::pair<const char*, const char*>> renames)
{
    // One pass per rename, in order: a later rename may take a name that
    // an earlier one has just freed.
    for (const auto& rename : renames) {
        ForEachYamlDeviceWithType(document, type, [&rename](VCHelper::DeviceEntry& device) {
            VCHelper::renameParameter(device, rename.first, rename.second);
        });
    }
}

// The pairs are applied one after another, so the new text of one pair must not equal the old text
// of a later pair, or a value would be changed twice.
void renameParameterValues(YAML::Node& document, const char* type,
                           std::initializer_list<std::pair<const char*, const char*>> renames)
{
    for (const auto& rename : renames) {
        ForEachYamlDeviceWithType(document, type, [&rename](VCHelper::DeviceEntry& device) {
            VCHelper::renameParameterValue(device, rename.first, rename.second);
        });
    }
}

void upgradeFrom7(YAML::Node& document)
{
    // The parameters go first because both calls select by the old type: once a device is a
    // RangePass, its lower-cased type is rangepass and range_pass no longer finds it.
    renameParameters(document, "range_pass", {{"Min value", "A"}, {"Max value", "B"}});
    ForEachYamlDeviceWithType(document, "range_pass", [](VCHelper::DeviceEntry& device) {
        VCHelper::changeDeviceType(device, "RangePass");
    });
}

void upgradeFrom8(YAML::Node& document)
{
    renameParameterValues(document, "modbus", {{"TCP", "TCP no length"}, {"TCPwL", "Modbus TCP"}});
}

void upgradeFrom9(YAML::Node& document)
{
    // The order matters: timeout 100 and answerTimeout 500 become delay 100 and timeout 500. The
    // other way round, answerTimeout would find its new name taken and stay as it was.
    renameParameters(document, "router", {{"timeout", "delay"}, {"answerTimeout", "timeout"}});
    renameParameters(document, "tcp_client",
                     {{"Address", "address"},
                      {"Port", "port"},
                      {"Timeout", "timeout"},
                      {"AutoReconnect", "autoReconnect"},
                      {"forceDelay(ms)", "forceDelay"}});
}

void upgradeFrom10(YAML::Node& document)
{
    // Types are matched in lower case, so this also selects the devices that upgradeFrom6 has
    // turned from to_byte_array into ConvertToByteArray.
    renameParameterValues(document, "converttobytearray",
                          {{"big endian", "big endian (ABCD)"}, {"little endian", "little endian (DCBA)"}});
}

void upgradeFrom11(YAML::Node& document)
{
    ForEachYamlDeviceWithType(document, "modbusregister", [](VCHelper::DeviceEntry& device) {
        VCHelper::addParameter(device, "addressBy", "byte");
    });
    ForEachYamlDeviceWithType(document, "modbusregister", VCHelper::connectModbusRegisterSignalSlotWithRegister);
    ForEachYamlDeviceWithType(document, "modbusregister", [](VCHelper::DeviceEntry& device) {
        VCHelper::removeConnection(device, "input(QByteArray)", "output(QByteArray)");
    });
}

void upgradeFrom12(YAML::Node& document)
{
    ForEachYamlDeviceWithType(document, "binary_message", VCHelper::renameOldBinarySlots);
}

void upgradeFrom13(YAML::Node& document)
{
    // The two middle byte orders swap labels: the new labels carry a hyphen,
    // so the second pass never meets the output of the first.
    renameParameterValues(document, "converttobytearray",
                          {{"mid big endian (BADC)", "mid-little endian (CDAB)"},
                           {"mid little endian (CDAB)", "mid-big endian (BADC)"}});
}

void upgradeFrom14(YAML::Node& document)
{
    ForEachYamlDeviceWithType(document, "slurry", [](VCHelper::DeviceEntry& device) {
        VCHelper::addParameter(device, "productivityMode", "old");
    });
}

// Entry k - 1 turns a version-k document into a version-k+1 document.
using UpgradeStep = void (*)(YAML::Node&);
// updateToLatest indexes this table by version minus 1, so the position of a step is its meaning.
// A new step goes at the end, together with a latestVersion raised by one.
const UpgradeStep upgradeSteps[] = {
    upgradeFrom1, upgradeFrom2,  upgradeFrom3,  upgradeFrom4,  upgradeFrom5,  upgradeFrom6,  upgradeFrom7,
    upgradeFrom8, upgradeFrom9, upgradeFrom10, upgradeFrom11, upgradeFrom12, upgradeFrom13, upgradeFrom14,
};
// With latestVersion 15 this asks for 14 entries. It checks their number, not their order.
static_assert(std::size(upgradeSteps) == VersionConverter::latestVersion - 1, "one step per older version");

QString describeYamlError(const QString& path, const YAML::Exception& error)
{
    // The bare message is taken rather than what(), whose text already contains the position that
    // is added below.
    const QString message = QString::fromStdString(error.msg);
    if (error.mark.is_null())
        return QStringLiteral("Error: configuration file \"%1\" is malformed: %2").arg(path, message);
    return QStringLiteral("Error: configuration file \"%1\" is malformed at line %2, column %3: %4")
        .arg(path, QString::number(error.mark.line + 1), QString::number(error.mark.column + 1), message);
}

} // namespace

void VersionConverter::updateToLatest(YAML::Node& document, int version)
{
    if (version >= latestVersion)
        return;
    if (version <= 0) {
        // One message per version value up to 0, but a version far below 0
        // must not make the log (or the loop) as long as its magnitude: the
        // values beyond the first few are told in one line.
        const qint64 unsupported = 1 - qint64(version);
        // For version -20 there are 21 unsupported values: -20 to -5 get a line each, and the
        // summary names -4 to 0 as 5 more. The 64-bit arithmetic keeps the subtraction from
        // overflowing for the lowest int.
        const qint64 listed = qMin<qint64>(unsupported, maxVersionMessages);
        for (qint64 v = version; v < version + listed; ++v)
            qDebug().noquote() << QStringLiteral("Error: unsupported config version %1").arg(v);
        if (listed < unsupported) {
            qDebug().noquote() << QStringLiteral("Error: unsupported config version %1 to 0 (%2 more versions)")
                                      .arg(qint64(version) + listed)
                                      .arg(unsupported - listed);
        }
        // The oldest version with a step; the loop below would otherwise index before the start of
        // the table.
        version = 1;
    }
    // A version 12 document runs entries 11, 12 and 13, which are upgradeFrom12 to upgradeFrom14.
    // An exception from a step leaves the tree partly upgraded, so the caller must then discard
    // it.
    for (int v = version; v < latestVersion; ++v)
        upgradeSteps[v - 1](document);
}

QString VersionConverter::programVersion()
{
    return QStringLiteral(QUARN_VERSION " (configuration format %1)").arg(latestVersion);
}

int VersionConverter::run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarn-config-upgrade"));
    QCoreApplication::setApplicationVersion(programVersion());
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quarn\n\nUpgrades a configuration file written by an older version of Quarn to the "
                       "current format (version %1), in place. The original is kept beside it as <file>.bak. "
                       "Only files the system wrote itself (\"autoGenerated: true\") are converted; a file "
                       "written by hand is left alone, since the device manager rewrites such a file itself "
                       "when it loads it. Exits with 0 when the file was converted or was already current, "
                       "1 otherwise.")
            .arg(latestVersion));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configuration(
        {QStringLiteral("c"), QStringLiteral("configuration")},
        QCoreApplication::translate("main", "load configuration file <file>."),
        QCoreApplication::translate("main", "file"));
    parser.addOption(configuration);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("The configuration file, when -c is not given."),
                                 QStringLiteral("[file]"));
    // For the help and version options and for options it does not know, process() prints its text
    // and ends the program itself, so the code below sees a command line that parsed.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const bool optionGiven = parser.isSet(configuration);
    if (positional.size() > 1 || (optionGiven && !positional.isEmpty())) {
        qWarning().noquote() << QStringLiteral("Error: give one configuration file, either with -c or as argument");
        return 1;
    }
    // value(0) yields an empty text when there is no argument, so a missing file and an empty -c
    // value both end in the message below.
    const QString path = optionGiven ? parser.value(configuration) : positional.value(0);
    if (path.isEmpty()) {
        // Without a file there is nothing to open; say how to name one.
        std::fprintf(stderr, "Error: give a configuration file to upgrade\n\n%s", qUtf8Printable(parser.helpText()));
        return 1;
    }
    return convertFile(path);
}

// The steps are ordered so that a failure in reading, parsing, upgrading or emitting returns
// before the backup or the file itself is touched.
int VersionConverter::convertFile(const QString& path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Error: cannot read configuration file \"%1\": %2")
                                    .arg(path, source.errorString());
        return 1;
    }
    const QByteArray content = source.readAll();
    // readAll() reports no failure through its result. Without this check, a file read only in
    // part could be upgraded and then replace the whole one.
    if (source.error() != QFileDevice::NoError) {
        qWarning().noquote() << QStringLiteral("Error: cannot read configuration file \"%1\": %2")
                                    .arg(path, source.errorString());
        return 1;
    }
    source.close();

    YAML::Node document;
    try {
        document = YamlFileReader::loadSingleDocument(std::string(content.constData(), static_cast<size_t>(content.size())));
        if (!document.IsNull() && !document.IsMap())
            throw YAML::RepresentationException(document.Mark(), "the top level is not a map");

        // Indexing a const node only looks a key up, while the non-const form can turn a null node
        // into a map. A missing key gives a node that tests false, and as() would throw on it,
        // hence the test before each conversion. A value of the wrong kind also throws and is
        // reported as malformed.
        const YAML::Node& root = document;
        const bool autoGenerated = root["autoGenerated"] ? root["autoGenerated"].as<bool>() : false;
        // A file written by the system always carries its version, so an
        // auto-generated file without one predates versioning.
        const int version = root["configVersion"] ? root["configVersion"].as<int>() : 0;

        qDebug().noquote() << QStringLiteral("Parsing %0. Config version: %1. Auto generated: %2")
                                  .arg(path, QString::number(version), QString::number(autoGenerated ? 1 : 0));

        // Tested before the version, so a hand-written file ends with 1 whatever version it
        // carries.
        if (!autoGenerated) {
            qDebug().noquote() << "Error: only autogenerated files are supported; quarn-run upgrades a hand-written "
                                  "file itself when it loads it";
            return 1;
        }
        if (version == latestVersion) {
            qDebug().noquote() << "Configuration has actual version. No conversion needed";
            return 0;
        }
        // updateToLatest would return at once for such a file, and the assignment after it would
        // then label newer content with the older version number.
        if (version > latestVersion) {
            qDebug().noquote() << "Convertor version is too old: please update Quarn";
            return 1;
        }
        updateToLatest(document, version);
        // Reached only when every step went through, so the new number is never set on a partly
        // upgraded tree.
        document["configVersion"] = latestVersion;
    } catch (const YAML::Exception& error) {
        qWarning().noquote() << describeYamlError(path, error);
        return 1;
    }

    QByteArray text;
    // This has its own handler because a failure here concerns the output and must not be reported
    // as a malformed input file.
    try {
        text = YamlStandIns::emitDocument(document);
    } catch (const YAML::Exception& error) {
        qWarning().noquote() << QStringLiteral("Error: cannot write configuration file \"%1\": %2")
                                    .arg(path, QString::fromStdString(error.msg));
        return 1;
    }

    const QString backupPath = path + QStringLiteral(".bak");
    // QFile::copy does not overwrite an existing file, so an earlier backup has to go first. The
    // backup thus holds the input of the latest conversion only.
    if (QFile::exists(backupPath) && !QFile::remove(backupPath)) {
        qWarning().noquote() << QStringLiteral("Error: cannot replace the backup copy \"%1\"").arg(backupPath);
        return 1;
    }
    if (!QFile::copy(path, backupPath)) {
        qWarning().noquote() << QStringLiteral("Error: cannot make the backup copy \"%1\"").arg(backupPath);
        return 1;
    }

    // A text file ends with a line end, which the emitter leaves out.
    if (!text.endsWith('\n'))
        text.append('\n');
    QSaveFile target(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(). The conditions
    // stop at the first failure, so a short write is not committed and the file keeps its old
    // content.
    if (!target.open(QIODevice::WriteOnly) || target.write(text) != text.size() || !target.commit()) {
        qWarning().noquote() << QStringLiteral("Error: cannot write configuration file \"%1\": %2")
                                    .arg(path, target.errorString());
        return 1;
    }
    qDebug().noquote() << "Done!";
    return 0;
}
