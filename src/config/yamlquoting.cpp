#include "config/yamlquoting.h"

#include <QRegularExpression>

namespace {

bool isBlankOrBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// The words YAML 1.1 reads as booleans or null, and those of 1.2 among
/// them, with the merge key and the value key of 1.1.
bool isSpecialWord(const QByteArray& text)
{
    static const char* const words[] = {
        "y",     "Y",     "yes", "Yes", "YES", "n",   "N",   "no",  "No", "NO",   "true", "True", "TRUE", "false",
        "False", "FALSE", "on",  "On",  "ON",  "off", "Off", "OFF", "~",  "null", "Null", "NULL", "<<",   "=",
    };
    if (text.size() > 5)
        return false;
    for (const char* word : words) {
        if (text == word)
            return true;
    }
    return false;
}

/// The integers and floats of the readers in use: YAML 1.1 as PyYAML,
/// ruamel.yaml, SnakeYAML and Ruby's Psych (which also takes "," between
/// digits) read it, and YAML 1.2 (its core schema and ruamel.yaml's wider
/// forms, "_" between digits and "0o" optional in octal).
const QRegularExpression& numberForm()
{
    static const QRegularExpression form(QStringLiteral(
        "^(?:[-+]?0b[0-1_]+"
        "|[-+]?0o?[0-7_]+"
        "|[-+]?[0-9_]+"
        "|[-+]?[0-9][0-9_,]*"
        "|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+"
        "|[-+]?[0-9_][0-9_,]*\\.[0-9_]*(?:[eE][-+]?[0-9]+)?"
        "|[-+]?\\.[0-9_]+(?:[eE][-+]?[0-9]+)?"
        "|[-+]?[0-9_]+[eE][-+]?[0-9]+"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"));
    return form;
}

/// A number that every reader above makes, once its "_" and "," are gone.
const QRegularExpression& wellFormedNumber()
{
    static const QRegularExpression form(QStringLiteral(
        "^[-+]?(?:0b[01]+|0o[0-7]+|0x[0-9a-fA-F]+"
        "|[0-9]+(?::[0-9]+)*(?:\\.[0-9]*)?(?:[eE][-+]?[0-9]+)?"
        "|\\.[0-9]+(?:[eE][-+]?[0-9]+)?"
        "|\\.(?:inf|Inf|INF|nan|NaN|NAN))$"));
    return form;
}

/// Reads the digits at `at`, at least `least` and at most `most` of them.
bool readNumber(const QByteArray& text, int& at, int least, int most, int& value)
{
    value = 0;
    int count = 0;
    while (count < most && at < text.size() && isDigit(text.at(at))) {
        value = value * 10 + (text.at(at) - '0');
        ++at;
        ++count;
    }
    return count >= least;
}

bool skipChar(const QByteArray& text, int& at, char c)
{
    if (at >= text.size() || text.at(at) != c)
        return false;
    ++at;
    return true;
}

bool skipBlanks(const QByteArray& text, int& at)
{
    const int start = at;
    while (at < text.size() && (text.at(at) == ' ' || text.at(at) == '\t'))
        ++at;
    return at > start;
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

/// Whether the text has the form of a YAML 1.1 timestamp (a date, or a date
/// and a time with an optional fraction and zone); `real` then tells whether
/// it names a date and time that exist, as a reader that builds them needs.
bool isTimestamp(const QByteArray& text, bool& real)
{
    int at = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    if (!readNumber(text, at, 4, 4, year) || !skipChar(text, at, '-') || !readNumber(text, at, 1, 2, month)
        || !skipChar(text, at, '-') || !readNumber(text, at, 1, 2, day))
        return false;
    const bool dateOnly = at == text.size();
    if (dateOnly && text.size() != 10)
        return false;
    real = year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
    if (dateOnly)
        return true;
    if (!skipChar(text, at, 'T') && !skipChar(text, at, 't') && !skipBlanks(text, at))
        return false;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!readNumber(text, at, 1, 2, hour) || !skipChar(text, at, ':') || !readNumber(text, at, 2, 2, minute)
        || !skipChar(text, at, ':') || !readNumber(text, at, 2, 2, second))
        return false;
    if (skipChar(text, at, '.')) {
        while (at < text.size() && isDigit(text.at(at)))
            ++at;
    }
    real = real && hour <= 23 && minute <= 59 && second <= 59;
    if (at == text.size())
        return true;
    skipBlanks(text, at);
    if (skipChar(text, at, 'Z'))
        return at == text.size();
    if (!skipChar(text, at, '-') && !skipChar(text, at, '+'))
        return false;
    int zoneHour = 0;
    int zoneMinute = 0;
    if (!readNumber(text, at, 1, 2, zoneHour))
        return false;
    if (skipChar(text, at, ':') && !readNumber(text, at, 2, 2, zoneMinute))
        return false;
    // A zone is an offset of less than a day.
    real = real && zoneHour * 60 + zoneMinute < 24 * 60;
    return at == text.size();
}

/// A decimal number without "_" or ",": the common value, which every
/// reader makes a number of; told without a pattern, as saves meet it often.
bool isPlainDecimal(const QByteArray& text)
{
    int at = text.startsWith('-') || text.startsWith('+') ? 1 : 0;
    int digits = 0;
    while (at < text.size() && isDigit(text.at(at))) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text.at(at) == '.') {
        for (++at; at < text.size() && isDigit(text.at(at)); ++at)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (at < text.size() && (text.at(at) == 'e' || text.at(at) == 'E')) {
        ++at;
        if (at < text.size() && (text.at(at) == '-' || text.at(at) == '+'))
            ++at;
        const int exponentStart = at;
        while (at < text.size() && isDigit(text.at(at)))
            ++at;
        if (at == exponentStart)
            return false;
    }
    return at == text.size();
}

bool startsLikeANumber(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.';
}

} // namespace

bool YamlQuoting::isDocumentMarker(const QByteArray& text)
{
    return text.size() >= 3 && (text.startsWith("---") || text.startsWith("..."))
           && (text.size() == 3 || isBlankOrBreak(text.at(3)));
}

bool YamlQuoting::keyNeedsQuotes(const QByteArray& text)
{
    if (text.isEmpty() || isSpecialWord(text) || isDocumentMarker(text))
        return true;
    if (!startsLikeANumber(text.at(0)))
        return false;
    bool real = false;
    return isTimestamp(text, real) || numberForm().match(QLatin1String(text)).hasMatch();
}

bool YamlQuoting::valueNeedsQuotes(const QByteArray& text)
{
    if (text == "<<" || text == "=")
        return true;
    if (text.isEmpty() || !startsLikeANumber(text.at(0)) || isPlainDecimal(text))
        return false;
    bool real = true;
    if (isTimestamp(text, real))
        return !real;
    // The form of a number, but no number can be made of it ("0b_", "._").
    const QString number = QLatin1String(text);
    return numberForm().match(number).hasMatch()
           && !wellFormedNumber().match(QString(number).remove(QLatin1Char('_')).remove(QLatin1Char(','))).hasMatch();
}
