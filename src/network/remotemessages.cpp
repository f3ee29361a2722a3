/*
 * Turns queries and responses between managers into bytes and back. A query goes through one table
 * of forms, which gives each operation its leading word and its number of fields, for building and
 * parsing alike. Building checks nothing, so a caller that may hold awkward text has to ask for
 * the refusal first. Responses are a key and a payload split at the first colon, and connection
 * data is a payload with parts at fixed offsets.
 */
#include "network/remotemessages.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

const QChar fieldSeparator = QLatin1Char('/');
const QChar pathEscape = QLatin1Char('\\');

// One row of the query grammar. The field count leaves out the operation's own word, so
// "renamedevice/a/b" has 2.
struct QueryForm
{
    RemoteQuery::Operation operation;
    const char* word;
    int fieldCount;
};

// In the order a receiver tests them; no word begins another.
const QueryForm queryForms[] = {
    {RemoteQuery::CreateConnection, "createconnection", 4},
    {RemoteQuery::CreateObjectConnection, "createobjectconnection", 4},
    {RemoteQuery::RemoveConnection, "removeconnection", 4},
    {RemoteQuery::RemoveObjectConnection, "removeobjectconnection", 4},
    {RemoteQuery::CreateDevice, "createdevice", 1},
    {RemoteQuery::RemoveDevice, "removedevice", 1},
    {RemoteQuery::RenameDevice, "renamedevice", 2},
    {RemoteQuery::DeviceParam, "deviceparam", 3},
    {RemoteQuery::InitDevice, "initdevice", 2},
};

/// Whether the last field of the operation's form is the whole rest of the
/// query: a parameter's value may hold "/".
bool takesRest(RemoteQuery::Operation operation)
{
    return operation == RemoteQuery::DeviceParam;
}

const QueryForm* formOf(RemoteQuery::Operation operation)
{
    // `Unknown` has no row and gives null, which `word()` and `fieldCount()` turn into an empty
    // string and 0.
    for (const QueryForm& form : queryForms) {
        if (form.operation == operation)
            return &form;
    }
    return nullptr;
}

QString untilZero(const QByteArray& bytes, QString (*decode)(const char*, int))
{
    // The length is passed on explicitly, so bytes without a zero are decoded to their end.
    const int zero = bytes.indexOf('\0');
    return decode(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

QString fromLatin1(const char* data, int size)
{
    return QString::fromLatin1(data, size);
}

QString fromUtf8(const char* data, int size)
{
    return QString::fromUtf8(data, size);
}

/// The `count` fields of `text` from the index `from` on; see
/// RemoteResponse::fields().
QStringList splitFields(const QString& text, int from, int count, bool restInLast)
{
    QStringList fields;
    int start = from;
    for (int i = 0; i < count; ++i) {
        const int end = text.indexOf(fieldSeparator, start);
        // With a count of 2, "a/b/c" gives "a" and "b", or "a" and "b/c" when the last field takes
        // the rest. The last field may be empty: "a/" gives "a" and "".
        if (i == count - 1) {
            fields.append(restInLast || end < 0 ? text.mid(start) : text.mid(start, end - start));
            break;
        }
        // A separator missing before the last field means too few words. The fields found so far
        // are dropped, so callers get the full count or nothing.
        if (end < 0)
            return QStringList();
        fields.append(text.mid(start, end - start));
        start = end + 1;
    }
    return fields;
}

} // namespace

QByteArray connectionId(QString sender, QString receiver, QString signal, QString slot)
{
    // The order of the parts counts: both ends must name the same sender first, or their
    // identifiers differ.
    const QString text = sender + fieldSeparator + receiver + fieldSeparator + signal + fieldSeparator + slot;
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
}

RemoteQuery RemoteQuery::parse(const QByteArray& query)
{
    RemoteQuery result;
    const QString text = untilZero(query, fromUtf8);
    for (const QueryForm& form : queryForms) {
        if (!text.startsWith(QLatin1String(form.word)))
            continue;
        result.m_operation = form.operation;
        const int firstSeparator = text.indexOf(fieldSeparator);
        const bool restInLast = takesRest(form.operation);
        if (firstSeparator >= 0)
            result.m_fields = splitFields(text, firstSeparator + 1, form.fieldCount, restInLast);
        // The words beyond the form would be dropped, and the fields
        // before them name other things than the sender meant.
        result.m_extraFields = !restInLast && !result.m_fields.isEmpty()
                               && text.count(fieldSeparator) > form.fieldCount;
        // A query that fits has as many separators as fields: "renamedevice/a/b" has 2, while
        // "renamedevice/a/b/c" has 3 and loses its fields.
        if (result.m_extraFields)
            result.m_fields.clear();
        // Compared after the clearing above, so a query with too many words is incomplete as well.
        // Every form has at least one field, so a bare word never counts as complete.
        result.m_complete = result.m_fields.size() == form.fieldCount;
        // Done only after splitting, as a "/" restored earlier would count as a separator.
        if (form.operation == CreateDevice)
            result.m_fields.replaceInStrings(pathEscape, fieldSeparator);
        break;
    }
    return result;
}

QByteArray RemoteQuery::build(Operation operation, const QStringList& fields)
{
    QStringList words = fields;
    // Replaced before the words are joined, so that the separator after the operation word stays a
    // "/".
    if (operation == CreateDevice)
        words.replaceInStrings(fieldSeparator, pathEscape);
    words.prepend(word(operation));
    return words.join(fieldSeparator).toUtf8();
}

QString RemoteQuery::refusalOf(Operation operation, const QStringList& fields)
{
    for (int i = 0; i < fields.size(); ++i) {
        const QString& field = fields.at(i);
        if (field.contains(QChar(0))) {
            // Shown as "\0": the message itself would end there.
            return QStringLiteral("\"%1\" holds a zero byte, which ends a query")
                .arg(QString(field).replace(QChar(0), QLatin1String("\\0")));
        }
        // A "/" is no obstacle in this operation, since `build()` rewrites it. The reason returned
        // is that of the first field that fails.
        if (operation == CreateDevice) {
            if (field.contains(pathEscape))
                return QStringLiteral("\"%1\" holds \"\\\", which a query carries in place of \"/\"").arg(field);
        } else if (field.contains(fieldSeparator) && !(takesRest(operation) && i == fields.size() - 1)) {
            return QStringLiteral("\"%1\" holds \"/\", which separates the fields of a query").arg(field);
        }
    }
    return QString();
}

QString RemoteQuery::word(Operation operation)
{
    const QueryForm* form = formOf(operation);
    return form ? QLatin1String(form->word) : QString();
}

int RemoteQuery::fieldCount(Operation operation)
{
    const QueryForm* form = formOf(operation);
    return form ? form->fieldCount : 0;
}

namespace RemoteResponse {

namespace {

char* writeLatin1(char* out, const QString& text)
{
    for (const QChar character : text)
        *out++ = character.unicode() > 0xff ? '?' : char(character.unicode());
    return out;
}

} // namespace

// Every notice to every peer is built in one allocation. A character
// beyond Latin-1 becomes "?", as in QString::toLatin1().
QByteArray build(const QString& key, const QByteArray& payload)
{
    // The size is exact because each unit of the key gives one byte: "status" with "ready" takes 6
    // + 1 + 5 = 12. The key should hold no ":", as `split()` cuts at the first one.
    QByteArray response(key.size() + 1 + payload.size(), Qt::Uninitialized);
    char* out = writeLatin1(response.data(), key);
    *out++ = ':';
    std::copy(payload.cbegin(), payload.cend(), out);
    return response;
}

QByteArray text(const QString& first, const QString& second)
{
    QByteArray payload(first.size() + 1 + second.size(), Qt::Uninitialized);
    char* out = writeLatin1(payload.data(), first);
    *out++ = '/';
    writeLatin1(out, second);
    return payload;
}

QByteArray text(const QString& key, const QString& first, const QString& second)
{
    // The bytes start uninitialised, so the sum must match what is written below: "name", "a" and
    // "b" take 4 + 1 + 1 + 1 + 1 = 8.
    QByteArray response(key.size() + 1 + first.size() + 1 + second.size(), Qt::Uninitialized);
    char* out = writeLatin1(response.data(), key);
    *out++ = ':';
    out = writeLatin1(out, first);
    *out++ = '/';
    writeLatin1(out, second);
    return response;
}

bool split(const QByteArray& response, QByteArray& key, QByteArray& payload)
{
    const int colon = response.indexOf(':');
    if (colon < 0)
        return false;
    const int zero = response.indexOf('\0');
    // Only a zero byte before the colon shortens the key; one in the payload is ordinary data.
    // Without a colon neither output is touched.
    key = response.left(zero >= 0 && zero < colon ? zero : colon);
    payload = response.mid(colon + 1);
    return true;
}

QString text(const QByteArray& payload)
{
    return untilZero(payload, fromLatin1);
}

QStringList fields(const QByteArray& payload, int count, bool restInLast)
{
    // A payload has no leading word, so the fields start at index 0. Separators behind a zero byte
    // are not seen.
    return splitFields(text(payload), 0, count, restInLast);
}

QByteArray connectionData(const QByteArray& id, const QByteArray& block)
{
    QByteArray payload;
    // `sizeof` counts the literal's ending zero, hence the - 1: a 16-byte identifier and a 10-byte
    // block need 16 + 5 + 10 = 31 bytes.
    payload.reserve(id.size() + int(sizeof(connectionDataSeparator)) - 1 + block.size());
    payload.append(id).append(connectionDataSeparator).append(block);
    return payload;
}

bool splitConnectionData(const QByteArray& payload, QByteArray& id, QByteArray& block)
{
    const int separatorSize = int(sizeof(connectionDataSeparator)) - 1;
    // The separator is looked for at its fixed place, not searched, because a digest may itself
    // hold colons. A payload of exactly 21 bytes passes and gives an empty block.
    if (payload.size() < connectionIdSize + separatorSize
        || payload.mid(connectionIdSize, separatorSize) != connectionDataSeparator)
        return false;
    id = payload.left(connectionIdSize);
    block = payload.mid(connectionIdSize + separatorSize);
    return true;
}

} // namespace RemoteResponse
