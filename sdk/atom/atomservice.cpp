#include "atom/atomservice.h"

#include "atom/atomconfiguration.h"
#include "atom/atominventory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace AtomService {

namespace {
constexpr int kRequestTimeoutMs = 15000;
}

Endpoint endpointFrom(const AtomConfiguration &configuration)
{
    Endpoint endpoint{configuration.apiBaseUrl(), configuration.secretKey(), configuration.trustedCaFile()};
    while (endpoint.apiBase.endsWith(QLatin1Char('/')))
        endpoint.apiBase.chop(1);
    return endpoint;
}

AtomError error(AtomError::Code code, const QString &description)
{
    return AtomError(QString::fromLatin1(AtomErrorDomain), int(code), description);
}

QString serverMessage(const QByteArray &body, const QString &fallback)
{
    const QJsonValue m = QJsonDocument::fromJson(body).object().value(QLatin1String("message"));
    return m.isString() && !m.toString().isEmpty() ? m.toString() : fallback;
}

QNetworkRequest request(const Endpoint &endpoint, const QString &path)
{
    QNetworkRequest req{QUrl(endpoint.apiBase + path)};
    req.setRawHeader("X-Atom-Secret-Key", endpoint.secretKey.toUtf8());
    req.setRawHeader("Accept", "application/json");
    req.setTransferTimeout(kRequestTimeoutMs);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Read on every request: the sandbox writes its CA when it starts, which may be after the SDK.
    if (!endpoint.trustedCaFile.isEmpty())
        ssl.addCaCertificates(QSslCertificate::fromPath(endpoint.trustedCaFile, QSsl::Pem));
    req.setSslConfiguration(ssl);
    return req;
}

void fetchInventory(QNetworkAccessManager *nam, QObject *context, const Endpoint &endpoint,
                    std::function<void(const AtomInventory &)> completion,
                    std::function<void(const AtomError &)> failed)
{
    if (endpoint.apiBase.isEmpty()) {
        failed(error(AtomError::NetworkError, QStringLiteral("The VPN service address is not configured.")));
        return;
    }
    QNetworkReply *reply = nam->get(request(endpoint, QStringLiteral("/v1/inventory")));
    QObject::connect(
        reply, &QNetworkReply::finished, context,
        [nam, reply, completion = std::move(completion), failed = std::move(failed)] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0) {
                // A failed handshake sticks to the cached connection; forget it so a later CA
                // change is seen.
                if (reply->error() == QNetworkReply::SslHandshakeFailedError)
                    nam->clearConnectionCache();
                failed(error(AtomError::NetworkError, reply->errorString()));
                return;
            }
            const QByteArray body = reply->readAll();
            if (status != 200) {
                failed(error(AtomError::NetworkError,
                             serverMessage(body, QStringLiteral("The server list could not be loaded."))));
                return;
            }
            const std::optional<AtomInventory> inventory = AtomInventory::fromJson(body);
            if (!inventory) {
                failed(error(AtomError::InvalidResponse, QStringLiteral("The server list could not be read.")));
                return;
            }
            completion(*inventory);
        });
}

} // namespace AtomService
