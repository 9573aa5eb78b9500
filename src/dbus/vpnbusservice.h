#pragma once

#include "dbus/buslocation.h"
#include "platform/platform.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class ConnectController;
class SessionManager;
class VPNManager;

// The running app on the user's session bus (com.ostrel.vpn.Client at "/"): what the tunnel is
// doing as properties, announced with PropertiesChanged on every change, and the connect screen's
// own operations as methods. Every method but Show() is refused while signed out.
//
// Main thread only. Sign-in has no notification of its own, so the properties are also re-read
// once a second on the platform's dispatcher.
class VpnBusService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.ostrel.vpn.Client")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QString Location READ location)
    Q_PROPERTY(QString Protocol READ protocol)
    Q_PROPERTY(QString TunnelAddress READ tunnelAddress)
    Q_PROPERTY(bool KillSwitchBlocking READ killSwitchBlocking)
    Q_PROPERTY(bool SignedIn READ signedIn)
    Q_PROPERTY(QString LastError READ lastError)
public:
    struct Hooks
    {
        // The connect screen's controller; with `create`, the signed-in screens are built when
        // they are missing. Null: none (yet).
        std::function<ConnectController *(bool create)> connectController;
        // Brings the main window forward.
        std::function<void()> show;
        // The same gate the connect screen asks. Empty: no update gate.
        std::function<bool()> updateRequired;
    };

    static constexpr std::int64_t kPollMs = 1000;

    VpnBusService(const Platform &platform, VPNManager *vpn, SessionManager *session, Hooks hooks,
                  QObject *parent = nullptr);
    ~VpnBusService() override;

    // Exports the object at "/" and takes the service name. False when there is no bus or the name
    // is taken; `error` says which.
    bool registerOn(const QDBusConnection &bus, QString *error = nullptr);
    // Re-reads every property and announces those that changed.
    void refresh();
    // Every property by its bus name.
    QVariantMap properties() const;

    QString state() const;
    QString location() const;
    QString protocol() const;
    QString tunnelAddress() const;
    bool killSwitchBlocking() const;
    bool signedIn() const;
    QString lastError() const;

public slots:
    void Connect();
    void ConnectTo(const QString &countryCode, const QString &city);
    void Disconnect();
    void Show();
    BusLocationList Locations();

private:
    bool refuseWhenSignedOut();
    ConnectController *controller(bool create);
    void watchController(ConnectController *controller);
    // After a dial was asked for: the answer to `call`, an error when a gate stopped the dial.
    QDBusMessage gateReply(const QDBusMessage &call);

    Platform m_platform;
    VPNManager *m_vpn;
    SessionManager *m_session;
    Hooks m_hooks;
    QDBusConnection m_bus{QString()};
    bool m_registered = false;
    QPointer<ConnectController> m_watched;
    QVariantMap m_announced;
};
