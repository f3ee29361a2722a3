#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/// The 16-byte identifier both managers give one connection that crosses
/// their link: the MD5 digest of sender "/" receiver "/" signal "/" slot.
/// Letter case counts.
QUARN_EXPORT QByteArray connectionId(QString sender, QString receiver, QString signal, QString slot);

/// A query one manager sends another: words joined by "/", the first naming
/// the operation. Queries travel as UTF-8; ASCII queries are byte for byte
/// what peers of other installations send.
class QUARN_EXPORT RemoteQuery
{
public:
    enum Operation {
        Unknown,
        CreateConnection,
        CreateObjectConnection,
        RemoveConnection,
        RemoveObjectConnection,
        CreateDevice,
        RemoveDevice,
        RenameDevice,
        DeviceParam,
        InitDevice,
    };

    /// Reads a query from a peer: its text up to the first zero byte. The
    /// operation is told by how the text begins. The fields are the words
    /// after the first, as many as the operation's form has: the value of
    /// "deviceparam" is the whole rest of the text, so a value with "/"
    /// arrives whole, and the type path of "createdevice" has its "\" turned
    /// back into "/". A query with fewer words than its form is incomplete
    /// and has no fields; so is one with more, where the last field does not
    /// take the rest: its fields would name other things than its sender
    /// meant.
    static RemoteQuery parse(const QByteArray& query);

    /// The query of an operation with its fields ("\" written for every "/"
    /// of a "createdevice" path).
    static QByteArray build(Operation operation, const QStringList& fields);
    /// Why a field cannot be carried by the query: it holds a zero byte,
    /// which ends the query, or a "/" where that begins the next field (a
    /// "\" in a "createdevice" path, which comes back as "/"). Empty when
    /// every field arrives as it is.
    static QString refusalOf(Operation operation, const QStringList& fields);

    /// The word that begins a query of the operation.
    static QString word(Operation operation);
    /// How many fields the operation's form has.
    static int fieldCount(Operation operation);

    Operation operation() const { return m_operation; }
    bool isComplete() const { return m_complete; }
    /// Whether the query has more words than its form.
    bool hasExtraFields() const { return m_extraFields; }
    const QStringList& fields() const { return m_fields; }
    QString field(int index) const { return m_fields.value(index); }

private:
    Operation m_operation = Unknown;
    bool m_complete = false;
    bool m_extraFields = false;
    QStringList m_fields;
};

/// Responses: a key, ":", then a payload of any bytes. Keys and text payloads
/// are Latin-1 on both sides.
namespace RemoteResponse {

constexpr char connectionDataKey[] = "connectiondata";
constexpr char nameKey[] = "name";
constexpr char typesInfoKey[] = "typesinfo";
constexpr char deviceInfoKey[] = "deviceinfo";
constexpr char deviceCreatedKey[] = "devicecreated";
constexpr char deviceChangedKey[] = "devicechanged";
constexpr char deviceRemovedKey[] = "deviceremoved";
constexpr char deviceRenamedKey[] = "devicerenamed";
constexpr char deviceInitialisedKey[] = "deviceinitialised";
constexpr char deviceDescriptionKey[] = "devicedescription";
constexpr char statusKey[] = "status";
constexpr char deviceStateChangedKey[] = "devicestatechanged";
constexpr char versionKey[] = "version";

/// The only "status" payload that means anything.
constexpr char readyStatus[] = "ready";

/// Separates the identifier from the bridge block in connection data.
constexpr char connectionDataSeparator[] = ":::::";
constexpr int connectionIdSize = 16;

QUARN_EXPORT QByteArray build(const QString& key, const QByteArray& payload);

/// Splits at the first ":": the key is the text before it up to a zero byte,
/// the payload every byte after it. False without a ":".
QUARN_EXPORT bool split(const QByteArray& response, QByteArray& key, QByteArray& payload);

/// A text payload: Latin-1, up to its first zero byte.
QUARN_EXPORT QString text(const QByteArray& payload);
/// The text payload "first/second", each character beyond Latin-1 a "?".
QUARN_EXPORT QByteArray text(const QString& first, const QString& second);
/// The response key ":" first "/" second, as `build(key, text(first,
/// second))` makes it, in one allocation.
QUARN_EXPORT QByteArray text(const QString& key, const QString& first, const QString& second);

/// The "/"-separated fields of a text payload: exactly `count` of them, the
/// last one the whole rest of the text when `restInLast` is set, otherwise
/// the word before the next "/". Empty when the text has fewer.
QUARN_EXPORT QStringList fields(const QByteArray& payload, int count, bool restInLast);

/// The payload of "connectiondata": identifier, separator, block.
QUARN_EXPORT QByteArray connectionData(const QByteArray& id, const QByteArray& block);

/// Takes connection data apart: the first 16 bytes are the identifier
/// (whatever they hold, ":" included), the separator must follow. False
/// when it does not.
QUARN_EXPORT bool splitConnectionData(const QByteArray& payload, QByteArray& id, QByteArray& block);

} // namespace RemoteResponse
