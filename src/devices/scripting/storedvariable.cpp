/*
 * Holds a value, gives it out in several types and keeps it in one of two places: the INI file
 * when one is named, otherwise the parameter "value" by way of StoredValueCodec. initialise()
 * copies the parameters into members, on which the later loads and saves rely. Inputs meet in
 * takeInput(), which stores the value, then emits it and saves it if the settings ask for that.
 * The INI file is shared with other devices through StoredValueFile, which knows this device by
 * pointer, so releaseFile() has to run before the device goes or takes up new settings.
 */
#include "devices/scripting/storedvariable.h"

#include "devices/scripting/storedvaluecodec.h"
#include "devices/scripting/storedvaluefile.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocale>

namespace {

// toList() also converts a QStringList, so one test serves both list types. An empty text or an
// invalid value is not an empty list.
bool isEmptyList(const QVariant& value)
{
    const int type = value.userType();
    return (type == QMetaType::QVariantList || type == QMetaType::QStringList) && value.toList().isEmpty();
}

/// The form in which an INI file keeps a value. QSettings writes an empty
/// list as "@Invalid()", its form for no value, which reads back as nothing;
/// a list holding one invalid value reads back as a list, and the device
/// takes it for the empty one: it has no number to give either way.
QVariant iniForm(const QVariant& value)
{
    return isEmptyList(value) ? QVariant(QVariantList{QVariant()}) : value;
}

/// The value an INI file's form stands for.
QVariant fromIniForm(const QVariant& stored)
{
    if (stored.userType() == QMetaType::QVariantList) {
        const QVariantList elements = stored.toList();
        // The counterpart of iniForm(): [invalid] becomes [], while [invalid, 2] and [2] pass
        // unchanged.
        if (elements.size() == 1 && !elements.first().isValid())
            return QVariantList();
    }
    return stored;
}

const QString loadOnKey = QStringLiteral("load on");
const QString saveOnKey = QStringLiteral("save on");
const QString configFileKey = QStringLiteral("configFile");
const QString variableNameKey = QStringLiteral("variableName");
const QString valueKey = QStringLiteral("value");
const QString defaultValueKey = QStringLiteral("default value");
const QString updateOnInputKey = QStringLiteral("update on input");

const QString never = QStringLiteral("none");
const QString atInitialisation = QStringLiteral("initialization");
const QString onSignal = QStringLiteral("external signal");
const QString onInputChange = QStringLiteral("input change");
// saveValue() has a parameter of the same name, which hides this constant inside that method.
const QString atExit = QStringLiteral("program exit");

const QStringList loadModes{never, atInitialisation, onSignal};
const QStringList saveModes{never, onInputChange, onSignal, atExit};

} // namespace

StoredVariable::StoredVariable()
{
    Param* param = addParam(loadOnKey, atInitialisation, loadModes, true);
    param->setDisplayName(tr("Load on"));
    param->setDescription(tr("When to load variable value: none, initialization, or external signal"));

    param = addParam(saveOnKey, atExit, saveModes, true);
    param->setDisplayName(tr("Save on"));
    param->setDescription(tr("When to save variable value: none, input change, external signal, or program exit"));

    param = addParam(configFileKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Config file"));
    param->setDescription(tr("Path to configuration file for storing variable value"));

    param = addParam(variableNameKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Variable name"));
    param->setDescription(tr("Name of the variable in the configuration file"));

    param = addParam(valueKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Value"));
    param->setDescription(tr("Initial or current value of the variable"));

    param = addParam(defaultValueKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Default value"));
    param->setDescription(tr("Default value to use if variable is not found in config file"));

    param = addParam(updateOnInputKey, QStringLiteral("true"), QStringList(), true);
    param->setDisplayName(tr("Emit on input"));
    param->setDescription(tr("Emit value when input triggers"));
}

StoredVariable::~StoredVariable()
{
    releaseFile();
}

bool StoredVariable::initialise()
{
    // The file of an earlier run is let go before the path is read: file() keeps returning an
    // m_file that is set, so a changed path would otherwise have no effect.
    releaseFile();
    m_loadOn = QString(*getParam(loadOnKey));
    m_saveOn = QString(*getParam(saveOnKey));
    m_configFile = QString(*getParam(configFileKey));
    m_variableName = QString(*getParam(variableNameKey));
    m_valueText = QString(*getParam(valueKey));
    const QString defaultText = *getParam(defaultValueKey);
    if (!defaultText.isEmpty())
        m_defaultValue = defaultText;
    m_updateOnInput = *getParam(updateOnInputKey);

    if (!paramsOk())
        return false;
    // The option check ignores letter case, the modes do not: such a value
    // would pass it and then never load or save.
    if (!loadModes.contains(m_loadOn))
        return error(tr("Unknown \"%1\" mode \"%2\": use one of %3")
                         .arg(loadOnKey, m_loadOn, loadModes.join(QStringLiteral(", "))));
    if (!saveModes.contains(m_saveOn))
        return error(tr("Unknown \"%1\" mode \"%2\": use one of %3")
                         .arg(saveOnKey, m_saveOn, saveModes.join(QStringLiteral(", "))));
    if (!m_configFile.isEmpty() && m_variableName.isEmpty())
        return error(tr("Variable name cannot be empty when using config file"));

    // Announced now rather than at the save, so that the first device to save at exit finds the
    // others awaited and its value can be written together with theirs.
    if (!m_configFile.isEmpty() && m_saveOn == atExit)
        file().awaitExitSave(this);
    updateDescription();
    return true;
}

void StoredVariable::deinitialise()
{
    releaseFile();
}

// Needs m_configFile from initialise(). The reference holds only as long as m_file does, that is
// until releaseFile().
StoredValueFile& StoredVariable::file()
{
    if (!m_file)
        m_file = StoredValueFile::open(m_configFile);
    return *m_file;
}

// Dropping the exit save comes before the reset because it may write values that still wait.
// Without an open file nothing happens, so the destructor can call this again after
// deinitialise().
void StoredVariable::releaseFile()
{
    if (m_file)
        m_file->dropExitSave(this);
    m_file.reset();
}

// Follows the choice saveValue() makes, but asks the parameters and not the members, which hold
// what the last initialise() read.
QString StoredVariable::keptInParameter()
{
    const Param* saveOn = getParam(saveOnKey);
    const Param* configFile = getParam(configFileKey);
    if (!saveOn || !configFile || saveOn->raw() == never || !configFile->raw().isEmpty())
        return QString();
    return valueKey;
}

void StoredVariable::postInitialisation()
{
    if (m_loadOn != atInitialisation)
        return;
    // The loaded value is emitted at once here, whereas load() only replaces it and leaves giving
    // it out to update().
    loadValue();
    update();
}

void StoredVariable::load()
{
    if (isInitialised() && m_loadOn == onSignal)
        loadValue();
}

void StoredVariable::save()
{
    if (isInitialised() && m_saveOn == onSignal)
        saveValue();
}

// Has to run while the device is still initialised: deinitialise() drops the exit save, and the
// check here would then skip saving.
void StoredVariable::preShutdown()
{
    if (isInitialised() && m_saveOn == atExit)
        saveValue(true);
}

void StoredVariable::input(double value)
{
    takeInput(value);
}

void StoredVariable::input(QString value)
{
    takeInput(value);
}

void StoredVariable::input(QVariant value)
{
    takeInput(value);
}

void StoredVariable::input(DoubleVec value)
{
    // Stored as a list of variants because update(), iniForm() and the codec all handle that type,
    // whereas the codec's reader refuses user types.
    QVariantList list;
    list.reserve(value.size());
    for (double element : qAsConst(value))
        list.append(element);
    takeInput(list);
}

void StoredVariable::takeInput(const QVariant& value)
{
    // An output wired back to an input, directly or through a chain of
    // direct connections, would otherwise recurse without end.
    if (!isInitialised() || m_busy)
        return;
    m_busy = true;
    // Clears the flag on every way out of the method, after the save too. A value that comes back
    // while the flag is set is dropped, so m_value stays the one that came in first.
    struct Release
    {
        bool& flag;
        ~Release() { flag = false; }
    } release{m_busy};

    m_value = value;
    if (m_updateOnInput)
        update();
    // Asked again because a slot connected to an output may have stopped the device during
    // update().
    if (isInitialised() && m_saveOn == onInputChange)
        saveValue();
}

void StoredVariable::update()
{
    if (!isInitialised() || !m_value.isValid() || m_value.isNull())
        return;

    // A list goes out only as a vector, and elements that do not convert to a number are left out:
    // the texts "1", "x", "3" give [1, 3]. An empty list still emits an empty vector.
    const int type = m_value.userType();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        DoubleVec vector;
        if (type == QMetaType::QStringList) {
            const QStringList texts = m_value.toStringList();
            for (const QString& text : texts) {
                bool ok = false;
                const double number = text.toDouble(&ok);
                if (ok)
                    vector.append(number);
            }
        } else {
            const QVariantList elements = m_value.toList();
            for (const QVariant& element : elements) {
                bool ok = false;
                const double number = element.toDouble(&ok);
                if (ok)
                    vector.append(number);
            }
        }
        emit output(vector);
        return;
    }

    // One value goes out in up to three types, so that a receiver can connect to the one it takes:
    // 2.5 is emitted as a double, as text and as a variant, in this order.
    if (m_value.canConvert<double>())
        emit output(m_value.toDouble());
    emit output(m_value.toString());
    emit output(m_value);
    updateDescription();
}

void StoredVariable::loadValue()
{
    if (!isInitialised())
        return;
    if (!m_configFile.isEmpty()) {
        if (!QFileInfo::exists(m_configFile)) {
            qDebug().noquote() << QStringLiteral("StoredVariable: can't open file ") + m_configFile;
            return;
        }
        // The default serves as fallback for a key the file lacks. The check after it covers a key
        // that is present but reads back as no value.
        m_value = fromIniForm(file().value(m_variableName, m_defaultValue));
        if (!m_value.isValid())
            m_value = m_defaultValue;
        return;
    }
    // The C locale expects a point as decimal separator whatever the system's language: "2.5"
    // gives 2.5. Text that is no number goes to the codec, which tells a stored form from a plain
    // text.
    bool isNumber = false;
    const double number = QLocale::c().toDouble(m_valueText, &isNumber);
    if (m_valueText.isEmpty())
        m_value = QVariant();
    else if (isNumber)
        m_value = number;
    else
        m_value = StoredValueCodec::decode(getParam(valueKey)->raw());
}

void StoredVariable::saveValue(bool atExit)
{
    if (!isInitialised())
        return;
    if (!m_configFile.isEmpty()) {
        // At exit the value is only handed over, and the file later calls reportUnwrittenValue()
        // if its write fails. Any other save writes at once and reports here.
        if (atExit)
            file().writeAtExit(this, m_variableName, iniForm(m_value));
        else if (!file().write(m_variableName, iniForm(m_value)))
            reportUnwrittenValue();
        return;
    }
    // With nothing to keep, the parameter retains its earlier text instead of being emptied.
    if (!m_value.isValid() || m_value.isNull())
        return;
    // Set with the change notice: the manager saves its configuration on
    // it, which is where the value waits for the next start. An unchanged
    // text asks for no save.
    const QString text = StoredValueCodec::encode(m_value);
    if (getParam(valueKey)->raw() != text)
        setParam(valueKey, text);
}

// Also called by StoredValueFile, which queues or runs the call in this device's thread.
void StoredVariable::reportUnwrittenValue()
{
    alert(tr("Cannot write the value of \"%1\" to the file \"%2\"").arg(m_variableName, m_configFile));
}

void StoredVariable::updateDescription()
{
    // The name comes first, so the value is shown only for a device without one, and the object
    // name only while there is no value either.
    if (!m_variableName.isEmpty())
        setDescription(m_variableName);
    else if (m_value.isValid() && !m_value.isNull())
        setDescription(m_value.toString());
    else
        setDescription(objectName());
}
