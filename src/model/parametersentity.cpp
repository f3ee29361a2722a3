/*
 * Keeps a device's declared settings in a name dictionary, with their declaration order in a
 * separate list, and turns failed conversions into readable error text. Settings are declared with
 * addParam first and then filled through setParam; converting a Param leaves an ok flag and an
 * error in it. paramsOk reads those flags and has failureText word each failure. noteFileSettings
 * supplies the file places and key spellings for that wording, and has to run after setParam,
 * which clears both for the parameter it sets.
 */
#include "model/parametersentity.h"

#include <QDebug>

namespace {

// Options that are the two words of a flag, which the flag conversion reads
// in any letter case.
bool isFlagChoice(const QStringList& options)
{
    for (const QString& option : options) {
        if (option.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0
            && option.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

// The place a text "line L, column C" gives; not known for another text.
Param::FilePlace placeFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("line") || !parts.at(1).endsWith(QLatin1Char(','))
        || parts.at(2) != QLatin1String("column"))
        return Param::FilePlace();
    bool lineOk = false;
    bool columnOk = false;
    const Param::FilePlace place{parts.at(1).chopped(1).toInt(&lineOk), parts.at(3).toInt(&columnOk)};
    // isKnown looks at the line alone, so a place with a good line but a bad column has to be
    // turned down here.
    if (!lineOk || !columnOk || place.line < 1 || place.column < 1)
        return Param::FilePlace();
    return place;
}

} // namespace

// The placeholder is mandatory and has no value, so converting it fails like an unset setting. It
// is not in m_params, so paramsOk does not look at it.
ParametersEntity::ParametersEntity()
    : m_placeholder(QStringLiteral("No param"), true)
{
}

ParametersEntity::~ParametersEntity() = default;

// The Param is completed as a local and then stored; the pointer returned is to the stored entry,
// so later changes through it reach the dictionary. Each call adds an entry to m_order, so a name
// is to be declared once.
Param* ParametersEntity::addParam(const QString& name, const QString& defaultValue, const QStringList& options,
                                  bool strict, const QMap<QString, QStringList>& enabledConditions)
{
    Param param(name, false);
    param.setStrictOptions(strict);
    param.setOptions(options);
    param.setDefaultValue(defaultValue);
    param.setEnabledConditions(enabledConditions);
    m_params.insert(name, param);
    m_order.append(name);
    return &m_params[name];
}

Param* ParametersEntity::addParam(const QString& name, const QStringList& options, bool strict,
                                  const QMap<QString, QStringList>& enabledConditions)
{
    Param param(name, true);
    param.setStrictOptions(strict);
    param.setOptions(options);
    param.setEnabledConditions(enabledConditions);
    m_params.insert(name, param);
    m_order.append(name);
    return &m_params[name];
}

// A name that was not declared is logged with the known names and changes nothing; no parameter is
// created and no change is signalled.
void ParametersEntity::setParam(QString paramName, QString paramValue)
{
    if (!m_params.contains(paramName)) {
        qWarning() << getObjectName() << ": Param key does not exist:" << paramName
                   << "! Try one of the following: " << qUtf8Printable(m_params.keys().join(QLatin1Char('/')));
        return;
    }
    Param& param = m_params[paramName];
    param.setValue(paramValue.trimmed());
    // The new value did not come from the file, so a later failure must not point at the old line
    // or at the file's spelling of the key.
    param.setFilePlace({});
    if (!m_keysInOtherCase.isEmpty())
        forgetKeyInOtherCase(param.name());
    // Comes last, so that an override sees the new value with its file notes already cleared.
    sendParamChanged();
}

// Walks m_order rather than the dictionary, which gives the parameters in the order they were
// declared. The pointers refer to the dictionary's own entries and are not owned by the caller.
QList<const Param*> ParametersEntity::params() const
{
    QList<const Param*> result;
    result.reserve(m_order.size());
    for (const QString& name : m_order) {
        const auto it = m_params.find(name);
        if (it != m_params.constEnd())
            result.append(&it.value());
    }
    return result;
}

Param* ParametersEntity::getParam(QString name)
{
    if (!m_params.contains(name)) {
        qWarning().noquote() << "Not found" << QStringLiteral("BaseEntity%1::getParam(%2)").arg(getObjectName(), name);
        // Callers get a pointer they can use even for an unknown name. The same object answers for
        // all unknown names, so it holds nothing that belongs to a declared parameter.
        return &m_placeholder;
    }
    return &m_params[name];
}

void ParametersEntity::noteFileSettings(const QList<QPair<QString, QString> >& written,
                                        const Param::FilePlace& entryPlace, const std::vector<Param::FilePlace>& places)
{
    // The values themselves are not set here; the pairs only tell which keys the file wrote. The
    // option check below reads what the parameter already holds.
    m_entryPlace = entryPlace;
    for (int i = 0; i < written.size(); ++i) {
        const QString& key = written.at(i).first;
        const auto found = m_params.find(key);
        if (found == m_params.end())
            continue;
        Param& param = found.value();
        const Param::FilePlace place = std::size_t(i) < places.size() ? places[std::size_t(i)] : Param::FilePlace();
        param.setFilePlace(place);
        // The earlier spelling goes before a new one is added, so a parameter has at most one
        // noted key and the last pair wins: for a parameter "Port", the pairs "PORT" and "port"
        // leave just "port".
        if (!m_keysInOtherCase.isEmpty())
            forgetKeyInOtherCase(key);
        if (key != param.name())
            m_keysInOtherCase.append(key);
        // A flag reads its words in any letter case.
        if (!param.getStrictOptions() || isFlagChoice(param.options()))
            continue;
        const QString option = param.optionInOtherCase();
        if (option.isEmpty())
            continue;
        qWarning().noquote() << QCoreApplication::translate("QObject",
                                                            "Device \"%1\": \"%2\"%3 is \"%4\", which matches the "
                                                            "option \"%5\" only in another letter case; a device may "
                                                            "read it as another choice (docs/device-types.md says what "
                                                            "this one does): write \"%5\"")
                                    .arg(getObjectName(), key,
                                         place.isKnown() ? QStringLiteral(" (%1)").arg(place.text()) : QString(),
                                         param.raw(), option);
    }
}

void ParametersEntity::noteFileSettings(const QList<QPair<QString, QString> >& written, const QString& entryPlace,
                                        const std::function<QString(int)>& placeOf)
{
    std::vector<Param::FilePlace> places;
    places.reserve(std::size_t(written.size()));
    // An empty placeOf gives an empty text, which placeFromText reads as not known, so the list
    // still has one place for each pair.
    for (int i = 0; i < written.size(); ++i)
        places.push_back(placeFromText(placeOf ? placeOf(i) : QString()));
    noteFileSettings(written, placeFromText(entryPlace), places);
}

// Removing the first match is enough, because noteFileSettings never keeps two spellings of one
// name.
void ParametersEntity::forgetKeyInOtherCase(const QString& name)
{
    for (int i = 0; i < m_keysInOtherCase.size(); ++i) {
        if (m_keysInOtherCase.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            m_keysInOtherCase.removeAt(i);
            return;
        }
    }
}

QString ParametersEntity::keyAsWritten(const Param& param) const
{
    for (const QString& key : m_keysInOtherCase) {
        if (key.compare(param.name(), Qt::CaseInsensitive) == 0)
            return key;
    }
    return param.name();
}

// "Parameter", the key in double quotes, the label and place in brackets,
// the conversion's own text, and what the parameter takes.
QString ParametersEntity::failureText(const Param& param) const
{
    const QString key = keyAsWritten(param);
    // Collects what goes in the brackets. A label equal to the key is left out, as it would only
    // repeat it.
    QStringList aside;
    if (!param.displayName().isEmpty() && param.displayName() != key)
        aside << QLatin1Char('"') + param.displayName() + QLatin1Char('"');
    if (param.filePlace().isKnown())
        aside << param.filePlace().text();
    QString text = QCoreApplication::translate("QObject", "Parameter %1 %2")
                       .arg(QLatin1Char('"') + key + QLatin1Char('"')
                                + (aside.isEmpty() ? QString()
                                                   : QStringLiteral(" (") + aside.join(QStringLiteral(", "))
                                                         + QLatin1Char(')')),
                            param.error());
    // Every failure ends as a sentence, so that the next one stands apart.
    if (!text.endsWith(QLatin1Char('!')) && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    // The cause is recognised by its translated text, so this string and those compared below must
    // stay the same, word for word, as the errors the conversions record; otherwise the hint is
    // silently lost.
    if (param.error() == QCoreApplication::translate("QObject", "has no default value!")) {
        text += !m_entryPlace.isKnown()
                    ? QCoreApplication::translate("QObject", " It is required: set it under the device's \"params\".")
                    : QCoreApplication::translate("QObject",
                                                  " It is required: set it under \"params\" of the entry at %1.")
                          .arg(m_entryPlace.text());
        return text;
    }
    // What a value that did not parse must look like.
    const QString parseError = param.error();
    if (parseError == QCoreApplication::translate("QObject", "cannot be parsed as boolean!"))
        text += QCoreApplication::translate("QObject", " It takes true or false (also yes, yea, no or nah; letter "
                                                       "case aside).");
    else if (parseError == QCoreApplication::translate("QObject", "cannot be parsed as integer!"))
        text += QCoreApplication::translate("QObject", " It takes a whole number: decimal, or hexadecimal with 0x.");
    else if (parseError == QCoreApplication::translate("QObject", "cannot be parsed as double!"))
        text += QCoreApplication::translate("QObject", " It takes a number, such as 2.5 or 1e3.");
    return text;
}

// Converts nothing itself: it reports the outcome of conversions already made, so a parameter that
// was never converted counts as good.
bool ParametersEntity::paramsOk()
{
    bool ok = true;
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it) {
        const Param& param = it.value();
        if (param.isOk())
            continue;
        // Set before the text is considered, so a failure that adds no text still makes the result
        // false.
        ok = false;
        // A parameter without a display name is named by its key, so that
        // its failure still shows in the text.
        const QString label = param.displayName().isEmpty() ? param.name() : param.displayName();
        if (label.isEmpty() || m_errorText.contains(label))
            continue;
        // Each failure is a sentence of its own, apart from what stands
        // before it.
        if (!m_errorText.isEmpty() && !m_errorText.at(m_errorText.size() - 1).isSpace())
            m_errorText += QLatin1Char(' ');
        m_errorText += failureText(param);
    }
    return ok;
}

// Replaces the whole error text and answers false, so a caller can report and fail in one return
// statement; alert does the same but answers true.
bool ParametersEntity::error(QString text)
{
    m_errorText = text;
    return false;
}

bool ParametersEntity::alert(QString text)
{
    m_errorText = text;
    return true;
}

// Dictionary and order are taken together, since params needs both to agree. The error text, the
// entry place and the noted key spellings stay this object's own.
void ParametersEntity::copyParameters(const ParametersEntity& other)
{
    m_params = other.m_params;
    m_order = other.m_order;
}
