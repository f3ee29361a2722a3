#include "devices/network/variabletext.h"

#include <QDebug>
#include <QStringList>

void appendVariable(QString& text, const QString& name, double value, int precision)
{
    // Name and value go in side by side: a place marker inside the name
    // stays text.
    text += name;
    text += QLatin1Char('=');
    text += QString::number(value, 'f', precision);
    text += QLatin1Char(';');
}

QVector<NamedValue> VariableTextReader::read(const QString& text)
{
    QVector<NamedValue> values;
    // A text without "=" is a plain answer, unless a name cut short by the
    // previous piece waits for its rest.
    if (!text.contains(QLatin1Char('=')) && m_tail.trimmed().isEmpty())
        return values;

    const QString joined = m_tail + text;
    const int end = joined.lastIndexOf(QLatin1Char(';'));
    m_tail = joined.mid(end + 1);
    if (m_tail.size() > maxTail) {
        qDebug().noquote() << "Variable text without \";\" longer than" << maxTail << "characters dropped";
        m_tail.clear();
    }
    if (end < 0)
        return values;

    const QStringList parts = joined.left(end).simplified().split(QLatin1Char(';'));
    for (const QString& part : parts) {
        const QStringList pieces = part.split(QLatin1Char('='));
        if (pieces.size() != 2)
            continue;
        bool ok = false;
        const double value = pieces.at(1).toDouble(&ok);
        if (ok)
            values.append({pieces.at(0), value});
    }
    return values;
}
