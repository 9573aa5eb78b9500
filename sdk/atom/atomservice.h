#pragma once

#include "atom/atomerror.h"

#include <QString>

#include <functional>

class AtomConfiguration;
class AtomInventory;
class QNetworkAccessManager;
class QNetworkRequest;
class QObject;

// The VPN service's own API, as every engine talks to it: the secret key on each request, the
// configured extra CA, the server inventory.
namespace AtomService {

struct Endpoint
{
    QString apiBase;
    QString secretKey;
    QString trustedCaFile;
};

// The service as the configuration names it (the base without trailing slashes).
Endpoint endpointFrom(const AtomConfiguration &configuration);
AtomError error(AtomError::Code code, const QString &description);
// The body's "message" when it has a non-empty one, else `fallback`.
QString serverMessage(const QByteArray &body, const QString &fallback);
QNetworkRequest request(const Endpoint &endpoint, const QString &path);
// GET /v1/inventory with `nam`; the answer runs in `context`'s thread, never after it is gone.
void fetchInventory(QNetworkAccessManager *nam, QObject *context, const Endpoint &endpoint,
                    std::function<void(const AtomInventory &)> completion,
                    std::function<void(const AtomError &)> failed);

} // namespace AtomService
