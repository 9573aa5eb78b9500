#include "dbus/vpncommand.h"

#include "dbus/buslocation.h"
#include "dbus/busnames.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {
const QStringList kCommands{QStringLiteral("status"), QStringLiteral("connect"), QStringLiteral("disconnect"),
                            QStringLiteral("locations")};

QString stateWord(const QString &state)
{
    if (state.isEmpty())
        return QStringLiteral("Unknown");
    return state.left(1).toUpper() + state.mid(1).toLower();
}

QString str(const QVariantMap &props, const char *key)
{
    return props.value(QLatin1String(key)).toString();
}
} // namespace

VpnCommand::VpnCommand(const QDBusConnection &bus, Output out, Output err, QObject *parent)
    : QObject(parent), m_bus(bus), m_out(std::move(out)), m_err(std::move(err))
{
    registerBusLocationTypes();
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        finish(TimedOut,
               QStringLiteral("No outcome after %1 s; Ostrel VPN is still at it (%2).")
                   .arg(m_timeoutSeconds)
                   .arg(stateWord(str(m_props, "State"))),
               true);
    });
    m_reasonGrace.setSingleShot(true);
    m_reasonGrace.setInterval(500);
    connect(&m_reasonGrace, &QTimer::timeout, this, [this] {
        m_reasonWaited = true;
        evaluate();
    });
}

bool VpnCommand::isCommand(const QStringList &arguments)
{
    return !arguments.isEmpty() && kCommands.contains(arguments.first());
}

QString VpnCommand::usage()
{
    return QStringLiteral("Usage: ostrel-vpn status [--json]\n"
                          "       ostrel-vpn connect [COUNTRY [CITY]] [--no-wait] [--timeout SECONDS]\n"
                          "       ostrel-vpn disconnect [--no-wait] [--timeout SECONDS]\n"
                          "       ostrel-vpn locations [--json]");
}

bool VpnCommand::parse(const QStringList &arguments)
{
    if (!isCommand(arguments))
        return false;
    m_command = arguments.first();
    const bool waits = m_command == QLatin1String("connect") || m_command == QLatin1String("disconnect");
    const bool lists = m_command == QLatin1String("status") || m_command == QLatin1String("locations");
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--json") && lists) {
            m_json = true;
        } else if (arg == QLatin1String("--no-wait") && waits) {
            m_noWait = true;
        } else if ((arg == QLatin1String("--timeout") || arg.startsWith(QLatin1String("--timeout="))) && waits) {
            QString value;
            if (arg.contains(QLatin1Char('=')))
                value = arg.section(QLatin1Char('='), 1);
            else if (i + 1 < arguments.size())
                value = arguments.at(++i);
            bool ok = false;
            m_timeoutSeconds = value.toDouble(&ok);
            if (!ok || m_timeoutSeconds <= 0)
                return false;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return false;
        } else {
            m_operands << arg;
        }
    }
    const int allowed = m_command == QLatin1String("connect") ? 2 : 0;
    return m_operands.size() <= allowed;
}

void VpnCommand::start(const QStringList &arguments)
{
    if (!parse(arguments)) {
        finish(Usage, usage(), true);
        return;
    }
    if (!m_bus.isConnected()) {
        finish(NotRunning, QStringLiteral("No session bus, so no Ostrel VPN to talk to; start the app first."), true);
        return;
    }
    begin();
}

void VpnCommand::begin()
{
    if (m_command == QLatin1String("status")) {
        getAll([this](const QVariantMap &) { printStatus(); });
        return;
    }
    if (m_command == QLatin1String("locations")) {
        call(QStringLiteral("Locations"), {}, [this](const QDBusMessage &reply) { printLocations(reply); });
        return;
    }
    m_bus.connect(QString::fromLatin1(OstrelBus::kService), QString::fromLatin1(OstrelBus::kPath),
                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    const bool connecting = m_command == QLatin1String("connect");
    m_goal = connecting ? Goal::Connected : Goal::Disconnected;
    getAll([this, connecting](const QVariantMap &before) {
        QString method = QStringLiteral("Disconnect");
        QVariantList args;
        if (connecting && m_operands.isEmpty()) {
            method = QStringLiteral("Connect");
        } else if (connecting) {
            method = QStringLiteral("ConnectTo");
            args << m_operands.value(0) << m_operands.value(1);
            m_mustLeaveConnected = str(before, "State") == QLatin1String("CONNECTED");
        }
        m_staleError = str(before, "State") == QLatin1String("ERROR");
        m_staleFailure = !str(before, "LastError").isEmpty();
        call(method, args, [this](const QDBusMessage &) {
            if (m_noWait) {
                finish(Ok);
                return;
            }
            m_timeout.start(static_cast<int>(m_timeoutSeconds * 1000));
            getAll([this](const QVariantMap &) {
                m_waiting = true;
                evaluate();
            });
        });
    });
}

void VpnCommand::getAll(std::function<void(const QVariantMap &)> then)
{
    call(QStringLiteral("org.freedesktop.DBus.Properties.GetAll"), {QString::fromLatin1(OstrelBus::kInterface)},
         [this, then](const QDBusMessage &reply) {
             const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().value(0));
             for (auto it = props.cbegin(); it != props.cend(); ++it)
                 m_props.insert(it.key(), it.value());
             const QString state = str(m_props, "State");
             if (state == QLatin1String("CONNECTING") || state == QLatin1String("REDIALING"))
                 m_sawConnecting = true;
             then(m_props);
         });
}

void VpnCommand::call(const QString &method, const QVariantList &arguments,
                      std::function<void(const QDBusMessage &)> then)
{
    QString interface = QString::fromLatin1(OstrelBus::kInterface);
    QString name = method;
    if (method.contains(QLatin1Char('.'))) {
        interface = method.section(QLatin1Char('.'), 0, -2);
        name = method.section(QLatin1Char('.'), -1);
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(OstrelBus::kService),
                                                          QString::fromLatin1(OstrelBus::kPath), interface, name);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, then](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const int code = exitForError(reply.errorName());
            const QString text = code == NotRunning
                                     ? QStringLiteral("Ostrel VPN is not running in this session; start it first.")
                                     : reply.errorMessage();
            finish(code, text, true);
            return;
        }
        if (!m_done)
            then(reply);
    });
}

int VpnCommand::exitForError(const QString &name) const
{
    static const QHash<QString, int> codes{
        {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), NotRunning},
        {QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"), NotRunning},
        {QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), NotRunning},
        {QString::fromLatin1(OstrelBus::kErrorSignedOut), SignedOut},
        {QString::fromLatin1(OstrelBus::kErrorUnknownLocation), UnknownLocation},
        {QString::fromLatin1(OstrelBus::kErrorUpdateRequired), UpdateRequired},
        {QString::fromLatin1(OstrelBus::kErrorNeedsUser), NeedsUser},
    };
    return codes.value(name, Failed);
}

void VpnCommand::propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
{
    if (interface != QLatin1String(OstrelBus::kInterface))
        return;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        m_props.insert(it.key(), it.value());
    const QString state = str(m_props, "State");
    if (state == QLatin1String("CONNECTING") || state == QLatin1String("REDIALING"))
        m_sawConnecting = true;
    if (state != QLatin1String("CONNECTED"))
        m_mustLeaveConnected = false;
    if (state != QLatin1String("ERROR"))
        m_staleError = false;
    if (changed.contains(QStringLiteral("LastError")))
        m_staleFailure = false;
    if (m_waiting)
        evaluate();
}

void VpnCommand::evaluate()
{
    const QString state = str(m_props, "State");
    const QString error = str(m_props, "LastError");
    if (!m_props.value(QStringLiteral("SignedIn")).toBool()) {
        finish(SignedOut, QStringLiteral("Ostrel VPN was signed out."), true);
        return;
    }
    if (m_goal == Goal::Disconnected) {
        if (state == QLatin1String("DISCONNECTED") || state == QLatin1String("ERROR"))
            finish(Ok, QStringLiteral("Disconnected"));
        return;
    }
    const bool underWay = state == QLatin1String("CONNECTING") || state == QLatin1String("REDIALING");
    const bool freshReason = !error.isEmpty() && !m_staleFailure;
    if (state == QLatin1String("CONNECTED") && !m_mustLeaveConnected) {
        const QString location = str(m_props, "Location");
        finish(Ok, location.isEmpty() ? QStringLiteral("Connected") : QStringLiteral("Connected: %1").arg(location));
        return;
    }
    if (freshReason && !underWay) {
        finish(Failed, error, true);
        return;
    }
    if (m_failure.isEmpty() && state == QLatin1String("ERROR") && !m_staleError)
        m_failure = QStringLiteral("The connection failed.");
    if (m_failure.isEmpty() && state == QLatin1String("DISCONNECTED") && m_sawConnecting)
        m_failure = QStringLiteral("The connection was stopped before it came up.");
    if (m_failure.isEmpty())
        return;
    // The state can tell of a failure a moment before the reason for it arrives.
    if (!m_reasonWaited) {
        if (!m_reasonGrace.isActive())
            m_reasonGrace.start();
        return;
    }
    finish(Failed, m_failure, true);
}

void VpnCommand::printStatus()
{
    const QVariantMap &p = m_props;
    const bool signedIn = p.value(QStringLiteral("SignedIn")).toBool();
    if (m_json) {
        const QJsonObject object{{QStringLiteral("state"), str(p, "State")},
                                 {QStringLiteral("signedIn"), signedIn},
                                 {QStringLiteral("location"), str(p, "Location")},
                                 {QStringLiteral("protocol"), str(p, "Protocol")},
                                 {QStringLiteral("tunnelAddress"), str(p, "TunnelAddress")},
                                 {QStringLiteral("killSwitchBlocking"), p.value(QStringLiteral("KillSwitchBlocking")).toBool()},
                                 {QStringLiteral("lastError"), str(p, "LastError")}};
        finish(Ok, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        return;
    }
    if (!signedIn) {
        finish(Ok, QStringLiteral("Signed out"));
        return;
    }
    const QString state = str(p, "State");
    QStringList details;
    if (state != QLatin1String("DISCONNECTED") && state != QLatin1String("ERROR"))
        details << str(p, "Location") << str(p, "Protocol") << str(p, "TunnelAddress");
    if (p.value(QStringLiteral("KillSwitchBlocking")).toBool())
        details << QStringLiteral("kill switch blocking");
    details << str(p, "LastError");
    details.removeAll(QString());
    QString line = stateWord(state);
    if (!details.isEmpty())
        line += QStringLiteral(": ") + details.join(QStringLiteral(", "));
    finish(Ok, line);
}

void VpnCommand::printLocations(const QDBusMessage &reply)
{
    const BusLocationList locations = qdbus_cast<BusLocationList>(reply.arguments().value(0));
    if (m_json) {
        QJsonArray array;
        for (const BusLocation &l : locations)
            array.append(QJsonObject{{QStringLiteral("code"), l.code},
                                     {QStringLiteral("name"), l.name},
                                     {QStringLiteral("cities"), QJsonArray::fromStringList(l.cities)}});
        finish(Ok, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        return;
    }
    QStringList lines;
    for (const BusLocation &l : locations)
        lines << QStringLiteral("%1\t%2\t%3").arg(l.code, l.name, l.cities.join(QStringLiteral(", ")));
    finish(Ok, lines.join(QLatin1Char('\n')));
}

void VpnCommand::finish(int code, const QString &message, bool toErr)
{
    if (m_done)
        return;
    m_done = true;
    m_waiting = false;
    m_timeout.stop();
    m_reasonGrace.stop();
    if (!message.isEmpty())
        (toErr ? m_err : m_out)(message);
    QMetaObject::invokeMethod(this, [this, code] { emit finished(code); }, Qt::QueuedConnection);
}

int VpnCommand::run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    auto print = [](FILE *stream) {
        return [stream](const QString &line) {
            std::fputs(line.toLocal8Bit().constData(), stream);
            std::fputc('\n', stream);
            std::fflush(stream);
        };
    };
    VpnCommand command(QDBusConnection::sessionBus(), print(stdout), print(stderr));
    QObject::connect(&command, &VpnCommand::finished, &app, [](int code) { QCoreApplication::exit(code); });
    command.start(app.arguments().mid(1));
    return app.exec();
}
