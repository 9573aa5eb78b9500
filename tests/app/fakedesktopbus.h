#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QObject;
class QThread;

// Stand-ins for the desktop's notification server and tray host on the test's own session bus.
// They answer from a thread of their own, so the main thread may block on calls to them (Qt's tray
// support asks the host synchronously), and they record what the application sent.
class FakeDesktopBus
{
public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    enum Service
    {
        Notifications = 0x1,
        StatusNotifierWatcher = 0x2
    };

    // Owns the chosen well-known names; isReady() tells whether that worked.
    explicit FakeDesktopBus(int services);
    ~FakeDesktopBus();

    bool isReady() const;
    QList<Notification> notifications() const;
    // Service names (or paths) passed to RegisterStatusNotifierItem, in order.
    QStringList registeredItems() const;

    struct State
    {
        mutable QMutex mutex;
        QList<Notification> notifications;
        QStringList items;
    };

private:
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on m_thread; parent of the service objects
    bool m_ready = false;
};
