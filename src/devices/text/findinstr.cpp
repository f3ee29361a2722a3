#include "devices/text/findinstr.h"

#include "devices/text/textdevicechecks.h"

namespace {

const QString regexpKey = QStringLiteral("regexp");
const QString typeKey = QStringLiteral("parsing type");
const QString matchNumberKey = QStringLiteral("parsing match number");
const QString groupKey = QStringLiteral("parsing captured group number");
const QString oneMatch = QStringLiteral("parse one match");
const QString nthMatch = QStringLiteral("parse Nth match");
const QString everyMatch = QStringLiteral("parse every match");

} // namespace

FindInStr::FindInStr()
{
    addParam(regexpKey, QString(), QStringList(), true);
    addParam(typeKey, oneMatch, {oneMatch, nthMatch, everyMatch}, true);
    addParam(matchNumberKey, QStringLiteral("0"), QStringList(), true)->addEnabledCondition(typeKey, {nthMatch});
    addParam(groupKey, QStringLiteral("0"), QStringList(), true)->addEnabledCondition(typeKey, {everyMatch, nthMatch});
}

FindInStr::~FindInStr() = default;

bool FindInStr::initialise()
{
    const QString pattern = *getParam(regexpKey);
    m_matchNumber = *getParam(matchNumberKey);
    m_group = *getParam(groupKey);
    m_pattern = QRegularExpression(pattern);
    // The pattern is written by whoever edits the configuration: a broken one
    // is said at once rather than silently matching nothing.
    if (!m_pattern.isValid())
        return error(tr("Parameter \"%1\": \"%2\" is not a valid regular expression: %3 at offset %4")
                         .arg(regexpKey, pattern, m_pattern.errorString())
                         .arg(m_pattern.patternErrorOffset()));
    QString type;
    return textDevices::readExactOption(*this, typeKey, type);
}

void FindInStr::input(QString text)
{
    if (!isInitialised())
        return;
    const QString type = *getParam(typeKey);
    if (type == oneMatch) {
        const QRegularExpressionMatch match = m_pattern.match(text);
        if (match.hasMatch()) {
            emit output(match.captured(0));
            emit hasMatch();
        }
        return;
    }

    const bool every = type == everyMatch;
    if (!every && type != nthMatch)
        return;
    // A group the pattern does not have, or a match that does not exist,
    // can give nothing: no need to walk the text.
    if (m_group < 0 || m_group > m_pattern.captureCount() || (!every && m_matchNumber < 0))
        return;
    // The iterator moves on past an empty match by itself, so a pattern that
    // matches nothing at every place still ends.
    QRegularExpressionMatchIterator matches = m_pattern.globalMatch(text);
    for (int count = 0; matches.hasNext(); ++count) {
        const QRegularExpressionMatch match = matches.next();
        if (!every && count < m_matchNumber)
            continue;
        if (match.capturedLength(m_group) >= 1) {
            emit output(match.captured(m_group));
            emit hasMatch();
        }
        if (!every)
            return;
    }
}
