#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class QDBusPendingCallWatcher;

// `ostrel-vpn status|connect|disconnect|locations`: one command against the running copy over the
// session bus, ending with an exit code a script can rely on. Never starts the app.
class VpnCommand : public QObject
{
    Q_OBJECT
public:
    // The documented exit codes (ostrel-vpn(1)).
    enum Exit
    {
        Ok = 0,
        Failed = 1,          // the connection failed, or the app answered with an unexpected error
        Usage = 2,           // unknown command or option
        NotRunning = 3,      // no copy of the app runs on this session bus
        SignedOut = 4,       // the running copy is signed out
        UnknownLocation = 5, // no such country or city in the server list
        UpdateRequired = 6,  // a required update has to be installed first
        NeedsUser = 7,       // the app waits for the user in its window (the VPN permission)
        TimedOut = 8,        // no outcome before the timeout
    };
    static constexpr double kDefaultTimeoutSeconds = 30;

    using Output = std::function<void(const QString &line)>;

    VpnCommand(const QDBusConnection &bus, Output out, Output err, QObject *parent = nullptr);

    // Whether the arguments (without the program name) start with a command word.
    static bool isCommand(const QStringList &arguments);
    // Runs the command; finished() follows, always on a later turn of the event loop.
    void start(const QStringList &arguments);
    // For main(): the command on the session bus in a console application; returns the exit code.
    static int run(int argc, char *argv[]);
    static QString usage();

signals:
    void finished(int exitCode);

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    enum class Goal
    {
        None,
        Connected,
        Disconnected,
    };
    bool parse(const QStringList &arguments);
    void begin();
    void getAll(std::function<void(const QVariantMap &)> then);
    void call(const QString &method, const QVariantList &arguments, std::function<void(const QDBusMessage &)> then);
    void printStatus();
    void printLocations(const QDBusMessage &reply);
    void evaluate();
    void finish(int code, const QString &message = QString(), bool toErr = false);
    int exitForError(const QString &name) const;

    QDBusConnection m_bus;
    Output m_out;
    Output m_err;
    QString m_command;
    QStringList m_operands;
    bool m_json = false;
    bool m_noWait = false;
    double m_timeoutSeconds = kDefaultTimeoutSeconds;

    QVariantMap m_props;
    Goal m_goal = Goal::None;
    bool m_waiting = false;
    bool m_mustLeaveConnected = false; // a switch: the old tunnel goes down before the new one counts
    bool m_sawConnecting = false;
    // The error state and failure text of an earlier attempt, until they change.
    bool m_staleError = false;
    bool m_staleFailure = false;
    bool m_done = false;
    QTimer m_timeout;
    // The error state can come a moment before the reason for it.
    QTimer m_reasonGrace;
    bool m_reasonWaited = false;
    QString m_failure; // what went wrong as far as the state tells, once it has
};
