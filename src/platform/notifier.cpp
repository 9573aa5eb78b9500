#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

QString UserNotifier::newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString DBusUserNotifier::post(const QString &title, const QString &body)
{
    const QString identifier = newIdentifier();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return identifier;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QString::fromLatin1(kIdentifierHint), identifier}};
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    call << QStringLiteral("Ostrel VPN") << 0u << QString() << title << body << QStringList() << hints << -1;
    // The server's answer (its own id, or an error when there is no server) is of no use here.
    bus.send(call);
    return identifier;
}
