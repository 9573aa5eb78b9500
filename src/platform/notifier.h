#pragma once

#include <QString>

// Shows user notifications (a banner with a title and a body, shown at once). Main thread only.
class UserNotifier
{
public:
    virtual ~UserNotifier() = default;

    // Asks for the notification and answers the new random UUID text that identifies the request.
    // Returns at once; when the desktop refuses or has no notification service, nothing is shown
    // and nothing is reported.
    virtual QString post(const QString &title, const QString &body) = 0;

    static QString newIdentifier();
};

// org.freedesktop.Notifications on the session bus, app name "Ostrel VPN". The call is sent
// without waiting for the answer, so a slow or missing service never holds the main thread.
class DBusUserNotifier final : public UserNotifier
{
public:
    static constexpr char kIdentifierHint[] = "x-ostrel-identifier";

    QString post(const QString &title, const QString &body) override;
};
