/*
 * Sends a text to a configured server as an HTTP POST and reports the outcome by signal or alert.
 * initialise() reads the address and mode and creates the network manager; input() then starts one
 * request per text without waiting for it. Several requests can be under way together, so
 * finished() identifies its reply through sender() and not through a member.
 */
#include "devices/network/httppost.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const QString serverKey = QStringLiteral("server");
const QString requestTypeKey = QStringLiteral("request type");
const QString plainText = QStringLiteral("plain text");
const QString json = QStringLiteral("json");

} // namespace

HttpPost::HttpPost()
{
    addParam(serverKey, QStringLiteral("http://127.0.0.1"), QStringList(), false);
    addParam(requestTypeKey, plainText, {plainText, json}, true);
}

HttpPost::~HttpPost() = default;

bool HttpPost::initialise()
{
    m_server = static_cast<QString>(*getParam(serverKey));
    // The option check ignores letter case, so the choice does too.
    const QString requestType = *getParam(requestTypeKey);
    m_mode = requestType.compare(json, Qt::CaseInsensitive) == 0 ? Json : Text;
    m_network = std::make_unique<QNetworkAccessManager>();
    return true;
}

void HttpPost::deinitialise()
{
    // The replies are children of the manager, so requests still under way end with it.
    m_network.reset();
}

void HttpPost::input(QString data)
{
    if (!isInitialised() || !m_network)
        return;
    QNetworkRequest request(QUrl(m_server, QUrl::TolerantMode));
    QByteArray body = data.toUtf8();
    if (m_mode == Json) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        // A null document means the parse failed. What is posted otherwise is the document written
        // out again by toJson(), so spacing can differ from the text received.
        if (document.isNull()) {
            alert(tr("Not posted, the text is not JSON: %1 at %2").arg(parseError.errorString()).arg(parseError.offset));
            return;
        }
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        body = document.toJson();
    }
    QNetworkReply* reply = m_network->post(request, body);
    connect(reply, &QNetworkReply::finished, this, &HttpPost::finished);
}

void HttpPost::finished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // Read once and released once, whichever reply finishes first.
    reply->disconnect(this);
    reply->deleteLater();
    // Without an HTTP answer, as when the connection is refused, the attribute is invalid and the
    // code becomes 0. That fails the range test, and the reason then comes from errorString()
    // instead of a status.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    if (reply->error() != QNetworkReply::NoError || code < 200 || code > 299) {
        const QString reason = status.isValid() ? tr("HTTP status %1").arg(code) : reply->errorString();
        // User name and password are cut from the address so that they do not appear in the alert.
        alert(tr("POST to %1 failed: %2").arg(reply->url().toString(QUrl::RemoveUserInfo), reason));
        return;
    }
    const QByteArray body = reply->readAll();
    emit output(body);
    // Only the text form stops at a zero byte: a body of "ab", zero, "cd" is emitted whole as
    // bytes but as "ab" in text.
    const int zero = body.indexOf('\0');
    emit output(QString::fromUtf8(zero < 0 ? body : body.left(zero)));
}
