/*
 * Splits incoming text at a delimiter and emits the pieces. initialise() copies the parameters
 * into members, and input() works from those copies, so it does nothing while the device is not
 * initialised. Both output modes share walkTokens(), which hands over one piece at a time and lets
 * the callback stop the walk.
 */
#include "devices/text/strsplit.h"

namespace {

const QString delimiterKey = QStringLiteral("delimiter");
const QString useRegexpKey = QStringLiteral("useRegexp");
const QString singleTokenKey = QStringLiteral("output N token");
const QString tokenNumberKey = QStringLiteral("output token number");

} // namespace

StrSplit::StrSplit()
{
    addParam(delimiterKey, QString(), QStringList(), true);
    addParam(useRegexpKey, QStringLiteral("false"), QStringList(), true);
    addParam(singleTokenKey, QStringLiteral("false"), QStringList(), true);
    addParam(tokenNumberKey, QStringLiteral("0"), QStringList(), true)
        ->addEnabledCondition(singleTokenKey, {QStringLiteral("true")});
}

StrSplit::~StrSplit() = default;

bool StrSplit::initialise()
{
    m_delimiter = static_cast<QString>(*getParam(delimiterKey));
    m_useRegexp = *getParam(useRegexpKey);
    m_singleToken = *getParam(singleTokenKey);
    m_tokenNumber = *getParam(tokenNumberKey);
    m_pattern = QRegularExpression(m_useRegexp ? m_delimiter : QString());
    // The pattern is written by whoever edits the configuration: a broken one
    // is said at once rather than silently splitting nothing.
    if (m_useRegexp && !m_pattern.isValid())
        return error(tr("Parameter \"%1\": \"%2\" is not a valid regular expression: %3 at offset %4")
                         .arg(delimiterKey, m_delimiter, m_pattern.errorString())
                         .arg(m_pattern.patternErrorOffset()));
    return true;
}

template <typename Take>
void StrSplit::walkTokens(const QString& text, Take take) const
{
    int start = 0;
    if (m_useRegexp) {
        QRegularExpressionMatchIterator matches = m_pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            // A token is the text between the end of the last match and the start of this one:
            // "a1b22c" cut at [0-9]+ gives "a", "b" and "c", the last from the call after the
            // loop.
            if (!take(text.mid(start, match.capturedStart() - start)))
                return;
            start = match.capturedEnd();
        }
        take(text.mid(start));
        return;
    }

    // An empty delimiter matches between every two characters and at both
    // ends; each further search then starts one place on.
    const int step = m_delimiter.isEmpty() ? 1 : 0;
    // Stays 0 for the first search, so an empty delimiter is also found at place 0: "ab" gives an
    // empty token, "a", "b" and another empty token. Without the step the search would find the
    // same place forever.
    int extra = 0;
    for (int end = text.indexOf(m_delimiter, start + extra); end >= 0;
         end = text.indexOf(m_delimiter, start + extra)) {
        if (!take(text.mid(start, end - start)))
            return;
        start = end + m_delimiter.size();
        extra = step;
    }
    take(text.mid(start));
}

void StrSplit::input(QString text)
{
    if (!isInitialised())
        return;
    if (!m_singleToken) {
        walkTokens(text, [this](const QString& token) {
            emit output(token);
            return true;
        });
        return;
    }
    // A negative position names no token.
    if (m_tokenNumber < 0)
        return;
    int index = 0;
    walkTokens(text, [this, &index](const QString& token) {
        // With position 2, "a,b,c" cut at a comma skips indexes 0 and 1, emits "c" and stops; a
        // position past the last token emits nothing.
        if (index++ < m_tokenNumber)
            return true;
        emit output(token);
        return false;
    });
}
