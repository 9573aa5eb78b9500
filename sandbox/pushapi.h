#pragma once

#include "sandbox/sandboxrequest.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

class SandboxStore;

// The message inbox and the end of a pending account deletion: device registration, the inbox
// (a welcome message and a plans offer, newest first), reports of what a device did with a
// message, and keeping an account that is scheduled for deletion. Registrations and reports live
// in memory for the life of the process; the account change is saved with the state.
class PushApi
{
public:
    static constexpr int maxDevicesPerAccount = 50;
    static constexpr int maxFieldLength = 128;

    explicit PushApi(SandboxStore &store);

    SandboxResponse registerDevice(const SandboxCall &call);
    SandboxResponse inbox(const SandboxCall &call);
    // Path parameter "<message id>/<action>", the id percent-encoded.
    SandboxResponse report(const SandboxCall &call);
    SandboxResponse cancelDeletion(const SandboxCall &call);

    // The messages every account gets, newest first.
    static QJsonArray messages();
    QJsonObject device(const QString &deviceId) const { return m_devices.value(deviceId); }

private:
    SandboxStore &m_store;
    QHash<QString, QJsonObject> m_devices; // by device id
    QHash<QString, QSet<QString>> m_done;  // device id -> ids of messages opened or dismissed
};
