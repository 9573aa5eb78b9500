#pragma once

#include "sandbox/sandboxrequest.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

class SandboxStore;

// The VPN SDK's side of the service (/sdk/v1/...) and the public IP echo (/ip).
// Server addresses come from the documentation ranges, one stable address per city.
class SdkApi
{
public:
    static constexpr char homeAddress[] = "192.0.2.44";

    explicit SdkApi(SandboxStore &store);

    // Reads the built-in inventory; false when it is missing or malformed.
    bool loadInventory(QString *error);

    SandboxResponse inventory(const SandboxCall &call);
    SandboxResponse createSession(const SandboxCall &call);
    SandboxResponse deleteSession(const SandboxCall &call);
    SandboxResponse ipEcho(const SandboxCall &call);

    // The server address of a city ("" picks the country's main city); empty when unknown.
    QString serverIp(const QString &country, const QString &city) const;

private:
    QJsonObject findCountry(const QString &code) const;
    static QString defaultCity(const QJsonObject &country, const QJsonObject &recommended);

    SandboxStore &m_store;
    QJsonObject m_inventory;
    QHash<QString, QString> m_addresses; // "DE/frankfurt" -> address
};
