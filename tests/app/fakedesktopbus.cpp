#include "fakedesktopbus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

namespace {

const QString kConnectionName = QStringLiteral("ostrel-fake-desktop");

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(std::shared_ptr<FakeDesktopBus::State> state) : m_state(std::move(state)) {}

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->notifications.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return uint(m_state->notifications.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint) {}

private:
    std::shared_ptr<FakeDesktopBus::State> m_state;
};

class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    explicit StatusNotifierWatcher(std::shared_ptr<FakeDesktopBus::State> state) : m_state(std::move(state))
    {
    }

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->items;
    }

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->items.append(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    std::shared_ptr<FakeDesktopBus::State> m_state;
};

} // namespace

FakeDesktopBus::FakeDesktopBus(int services) : m_state(std::make_shared<State>())
{
    m_thread = new QThread;
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
    const auto options = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
    QMetaObject::invokeMethod(
        m_context,
        [this, services, options] {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
            bool ok = bus.isConnected();
            if (ok && (services & Notifications)) {
                auto *server = new NotificationServer(m_state);
                server->setParent(m_context);
                ok = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server, options) &&
                     bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
            }
            if (ok && (services & StatusNotifierWatcher)) {
                auto *watcher = new ::StatusNotifierWatcher(m_state);
                watcher->setParent(m_context);
                ok = bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher, options) &&
                     bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            }
            m_ready = ok;
        },
        Qt::BlockingQueuedConnection);
}

FakeDesktopBus::~FakeDesktopBus()
{
    QMetaObject::invokeMethod(
        m_context, [] { QDBusConnection::disconnectFromBus(kConnectionName); }, Qt::BlockingQueuedConnection);
    m_context->deleteLater(); // deleted as the thread finishes
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool FakeDesktopBus::isReady() const
{
    return m_ready;
}

QList<FakeDesktopBus::Notification> FakeDesktopBus::notifications() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->notifications;
}

QStringList FakeDesktopBus::registeredItems() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->items;
}

#include "fakedesktopbus.moc"
