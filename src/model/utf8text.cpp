/*
 * Turns UTF-8 bytes into text without losing leading U+FEFF characters, and makes control
 * characters visible for logging.
 */
#include "model/utf8text.h"

#include <cstring>

QString textFromUtf8(const char* data, int size)
{
    static const char mark[] = "\xEF\xBB\xBF";
    const int markSize = int(sizeof(mark)) - 1;
    int skipped = 0;
    while (size - skipped >= markSize && std::memcmp(data + skipped, mark, size_t(markSize)) == 0)
        skipped += markSize;
    if (skipped == 0)
        return QString::fromUtf8(data, size);
    // Two marks followed by "ab" are eight bytes: skipped is 6, giving two U+FEFF and then "ab".
    return QString(skipped / markSize, QChar(0xFEFF)) + QString::fromUtf8(data + skipped, size - skipped);
}

QString printableText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // A line feed comes out as \x0a.
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
