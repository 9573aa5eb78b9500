/*
 * Tests the VPN's D-Bus service and its command-line client against each other over a real session
 * bus. BusRig registers the service on the shared session connection and gives the client a
 * second, named one, so calls, replies and PropertiesChanged signals really cross the bus. Both
 * ends usually run on this one thread, so the tests wait through BusRig::pump, which alternates
 * the event loop with the fixture's virtual-time queues until a condition holds; a blocking call
 * would stall the side that has to answer. The last test starts the app's executable as a separate
 * process instead. The run needs a session bus, and OSTREL_SOURCE_DIR and OSTREL_BINARY_DIR in the
 * environment.
 */
#include "connect/connectcontroller.h"
#include "connect/connectrules.h"
#include "connect/connectfixture.h"
#include "dbus/busnames.h"
#include "dbus/vpnbusservice.h"
#include "dbus/vpncommand.h"
#include "platform/settingskeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Qt keeps connections by name for the whole process, so opening and closing must use this same
// name.
const QString kClientConnection = QStringLiteral("ostrel-test-client");

// What a command printed and how it ended.
struct Outcome
{
    // Stays -1 if the command never reports that it finished.
    int code = -1;
    QString text; // stdout and stderr together
};

// The service on the test's session bus over a real connect screen, VPN manager and session in
// virtual time; the client side talks to it on a connection of its own, as another process would.
struct BusRig : ConnectFixture
{
    // The update gate and the service hook both read this when they are called, so a test can
    // change it after the rig is built.
    bool updateRequired = false;
    int updatePrompts = 0;
    int shows = 0;
    int primers = 0;
    std::unique_ptr<VpnBusService> service;
    // Opened before the constructor body runs, apart from the sessionBus() connection the service
    // registers on.
    QDBusConnection client{QDBusConnection::connectToBus(QDBusConnection::SessionBus, kClientConnection)};
    bool registered = false;

    BusRig()
    {
        setUpdateGate([this] { return updateRequired; }, [this] { ++updatePrompts; });
        // Counts the request and drops the continuation it is handed, so the user never agrees and
        // the connect goes no further than the prompt.
        primerPresenter = [this](QWidget *, std::function<void()>) -> QWidget * {
            ++primers;
            return nullptr;
        };
        make();
        VpnBusService::Hooks hooks;
        // The screen is looked up on each call, and null is returned while there is none.
        hooks.connectController = [this](bool) { return screen ? screen->controller() : nullptr; };
        hooks.show = [this] { ++shows; };
        hooks.updateRequired = [this] { return updateRequired; };
        // The service gets the addresses of the fixture's vpn and session, and its hooks capture
        // this rig, so it must not outlive either.
        service = std::make_unique<VpnBusService>(fake.platform, &vpn, &session, hooks);
        // Kept as a flag so that the tests can check it with QVERIFY and fail at their own line.
        registered = service->registerOn(QDBusConnection::sessionBus());
    }
    ~BusRig()
    {
        // The service goes first, while the connection, the fixture's vpn and session and the
        // hooks' targets still exist.
        service.reset();
        // Frees the name, so the next rig's connectToBus opens a fresh connection instead of
        // getting this one back. The client member still holds a reference, so the connection
        // closes when that member is destroyed.
        QDBusConnection::disconnectFromBus(kClientConnection);
    }

    // Runs the event loop and the virtual-time queues until `done`, calling `step` on each round;
    // false after ten seconds of real time.
    bool pump(const std::function<bool()> &done, const std::function<void()> &step = {})
    {
        // Measures real time, since bus traffic takes real time whatever the fixture's virtual
        // clock says.
        QElapsedTimer clock;
        clock.start();
        // The condition is tested before the first round, so one that already holds returns true
        // without handling any events.
        while (!done()) {
            if (clock.elapsed() > 10'000)
                return false;
            // Delivers bus messages for at most about 5 ms, so that the virtual-time queues get
            // their turn even when events keep coming.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settle();
            // Runs after settle(), so a step sees the effects of the messages just handled, such
            // as a new dial at the engine.
            if (step)
                step();
        }
        return true;
    }

    // Runs one command line to its end on the client connection. `step` plays the outside world
    // meanwhile, for example by answering dials. If pump gives up, the code stays -1 and the text
    // ends in "(no outcome)", which then shows up in the test's failure message.
    Outcome run(const QStringList &arguments, const std::function<void()> &step = {})
    {
        Outcome outcome;
        bool finished = false;
        // Both output channels append to the same text, so a row can look for its words without
        // knowing which one carried them. The callbacks refer to locals declared before the
        // command, which therefore outlive it.
        VpnCommand command(
            client, [&outcome](const QString &line) { outcome.text += line + QLatin1Char('\n'); },
            [&outcome](const QString &line) { outcome.text += line + QLatin1Char('\n'); });
        // Connected before start(), so that a command which finishes inside start(), as a usage
        // error could, is not missed.
        QObject::connect(&command, &VpnCommand::finished, [&](int code) {
            outcome.code = code;
            finished = true;
        });
        command.start(arguments);
        if (!pump([&finished] { return finished; }, step))
            outcome.text += QStringLiteral("(no outcome)");
        return outcome;
    }

    // Calls the service without VpnCommand in between, so a test can look at the raw reply or
    // error name. `interface` can be replaced to reach the standard interfaces on the same object.
    QDBusMessage callService(const QString &method, const QVariantList &arguments = {},
                             const QString &interface = QLatin1String(OstrelBus::kInterface))
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(OstrelBus::kService),
                                                              QLatin1String(OstrelBus::kPath), interface, method);
        message.setArguments(arguments);
        // The call has to be asynchronous: the service answers on this thread, so a blocking call
        // would wait for a reply that cannot be produced. On a timeout the default message
        // returned below has the type InvalidMessage, which matches neither ReplyMessage nor
        // ErrorMessage, so the callers' checks fail.
        QDBusPendingCallWatcher watcher(client.asyncCall(message));
        if (!pump([&watcher] { return watcher.isFinished(); }))
            return QDBusMessage();
        return watcher.reply();
    }

    // kFrankfurt can be used above its declaration because member function bodies are compiled as
    // if they followed the whole class.
    AtomCountry germany() const { return country(QStringLiteral("DE"), QStringLiteral("Germany"), {kFrankfurt}); }
    static inline const QString kFrankfurt = QStringLiteral("Frankfurt");
    AtomCity frankfurt() const
    {
        AtomCity city(kFrankfurt);
        city.setCountry(QStringLiteral("DE"));
        return city;
    }
};

// Collects PropertiesChanged from the client's side.
class PropertyRecorder : public QObject
{
    Q_OBJECT
public:
    // One map per signal, in order of arrival; a test clears it to look only at what comes later.
    QList<QVariantMap> changes;
    // Gives the successive values of one property, skipping messages that don't mention it and
    // keeping repeats. Booleans become "true" or "false", which is why the tests compare SignedIn
    // with strings.
    QStringList values(const QString &key) const
    {
        QStringList seen;
        for (const QVariantMap &change : changes)
            if (change.contains(key))
                seen << change.value(key).toString();
        return seen;
    }
public slots:
    // The parameter list must match the signature in the SLOT() string, which is looked up at run
    // time. Changes to other interfaces are dropped, and names sent only in the third list, the
    // invalidated properties, are not recorded.
    void changed(const QString &interface, const QVariantMap &properties, const QStringList &)
    {
        if (interface == QLatin1String(OstrelBus::kInterface))
            changes << properties;
    }
};

// One interface of an introspection document, reduced to sorted lines ("method ConnectTo",
// "arg ConnectTo in s countryCode", "property State s read"); annotations and comments left out.
QStringList interfaceOutline(const QString &xml, const QString &interface)
{
    // Sorting at the end makes the order of elements irrelevant, so two documents compare equal
    // when they declare the same things in a different order.
    QStringList lines;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString member;
    // The reader also reports its end after a parse error, so broken or empty XML gives the lines
    // gathered so far instead of looping forever.
    while (!reader.atEnd()) {
        reader.readNext();
        // Leaving the interface stops the collecting, so members of its neighbours in the same
        // document stay out.
        if (reader.isEndElement() && reader.name() == QLatin1String("interface"))
            inside = false;
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        const QString tag = reader.name().toString();
        // The interface element itself adds no line; it only switches collecting on or off by its
        // name.
        if (tag == QLatin1String("interface"))
            inside = a.value(QLatin1String("name")) == interface;
        if (!inside)
            continue;
        if (tag == QLatin1String("method") || tag == QLatin1String("signal")) {
            // Remembered because an arg element doesn't name the method or signal around it.
            // Without it, equal args of two methods could not be told apart.
            member = a.value(QLatin1String("name")).toString();
            lines << tag + QLatin1Char(' ') + member;
        } else if (tag == QLatin1String("property")) {
            lines << QStringLiteral("property %1 %2 %3")
                         .arg(a.value(QLatin1String("name")), a.value(QLatin1String("type")),
                              a.value(QLatin1String("access")));
        } else if (tag == QLatin1String("arg")) {
            // An arg without a direction is written as "in", so a document that leaves it out
            // matches one that spells it out.
            const QString direction =
                a.hasAttribute(QLatin1String("direction")) ? a.value(QLatin1String("direction")).toString() : "in";
            lines << QStringLiteral("arg %1 %2 %3 %4")
                         .arg(member, direction, a.value(QLatin1String("type")), a.value(QLatin1String("name")));
        }
    }
    lines.sort();
    return lines;
}

// The path lies inside the app bundle under OSTREL_BINARY_DIR. If that variable is unset, the path
// begins at the file system root and the process won't start.
QString executable()
{
    return qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/Ostrel VPN.app/Contents/MacOS/ostrel-vpn");
}

} // namespace

// Each test, and each row of a data-driven one, builds what it needs afresh, so dials, counters
// and sign-in state don't carry over.
class TestBusService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When initTestCase fails, Qt Test skips the remaining tests, so a missing bus gives this
        // one hint instead of a string of timeouts.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    }

    // The document in the repository is what the app really registers.
    void introspectionMatchesTheDocument()
    {
        BusRig rig;
        QVERIFY(rig.registered);
        // Introspect belongs to a standard D-Bus interface and not to the app's own, hence the
        // third argument.
        const QDBusMessage reply =
            rig.callService(QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QFile document(qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/src/dbus/com.ostrel.vpn.Client.xml"));
        QVERIFY(document.open(QIODevice::ReadOnly));
        const QString interface = QLatin1String(OstrelBus::kInterface);
        const QStringList registered = interfaceOutline(reply.arguments().value(0).toString(), interface);
        // Two empty outlines would compare equal, so a wrong interface name on both sides would
        // pass without this check.
        QVERIFY(!registered.isEmpty());
        QCOMPARE(registered, interfaceOutline(QString::fromUtf8(document.readAll()), interface));
    }

    // Signed out, only Show() works; the rest answer with an error a script can tell apart.
    void signedOutRefusesAllButShow()
    {
        BusRig rig;
        const QList<QPair<QString, QVariantList>> calls{{QStringLiteral("Connect"), {}},
                                                        {QStringLiteral("ConnectTo"), {"DE", ""}},
                                                        {QStringLiteral("Disconnect"), {}},
                                                        {QStringLiteral("Locations"), {}}};
        for (const auto &[method, arguments] : calls) {
            const QDBusMessage reply = rig.callService(method, arguments);
            // Names the method in the failure, since the loop would otherwise not show which call
            // was answered wrongly.
            QVERIFY2(reply.type() == QDBusMessage::ErrorMessage, qPrintable(method));
            QCOMPARE(reply.errorName(), QLatin1String(OstrelBus::kErrorSignedOut));
        }
        QCOMPARE(rig.callService(QStringLiteral("Show")).type(), QDBusMessage::ReplyMessage);
        // Exactly one show means that the four refused calls did not raise the window either.
        QCOMPARE(rig.shows, 1);
        QVERIFY(rig.engine->dials().isEmpty());
    }

    // A dial, the tunnel coming up and a sign-out each reach a listener as PropertiesChanged.
    void propertiesChangedFollowsTheTunnelAndTheSession()
    {
        BusRig rig;
        rig.signInWithVpnCredentials();
        PropertyRecorder recorder;
        // Subscribes on the client's connection, so what gets recorded has travelled over the bus
        // and is not a local signal.
        QVERIFY(rig.client.connect(QLatin1String(OstrelBus::kService), QLatin1String(OstrelBus::kPath),
                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"), &recorder,
                                   SLOT(changed(QString, QVariantMap, QStringList))));
        // Signing in shows up by the next poll.
        rig.advance(VpnBusService::kPollMs);
        QVERIFY(rig.pump([&] { return recorder.values("SignedIn").contains("true"); }));

        rig.controller().connectToCountry(rig.germany(), rig.frankfurt());
        // Lets the dial reach the engine first, so that completeDial() has one to complete.
        rig.settle();
        rig.engine->completeDial();
        QVERIFY(rig.pump([&] { return recorder.values("State").contains("CONNECTED"); }));
        // The exact list also rules out repeats: each state is announced once, with nothing before
        // CONNECTING or between the two.
        QCOMPARE(recorder.values("State"), (QStringList{"CONNECTING", "CONNECTED"}));
        QVERIFY(recorder.values("Location").contains(QStringLiteral("Frankfurt · Germany")));
        // value(0) gives an empty string when nothing was recorded, so a missing announcement
        // fails here instead of reading out of range.
        QVERIFY(!recorder.values("Protocol").value(0).isEmpty());

        // From here on, only what the disconnect and the sign-out announce counts.
        recorder.changes.clear();
        rig.vpn.disconnect();
        rig.session.clearSession();
        rig.advance(VpnBusService::kPollMs);
        // The session and the tunnel may be announced in separate messages, in either order.
        QVERIFY(rig.pump([&] {
            const QStringList states = recorder.values("State");
            return recorder.values("SignedIn").contains("false") && !states.isEmpty() &&
                   states.last() == QLatin1String("DISCONNECTED") && !recorder.values("Protocol").isEmpty();
        }));
        QCOMPARE(recorder.values("State").last(), QStringLiteral("DISCONNECTED"));
        // One entry, and it is empty: the protocol is cleared in a single announcement once the
        // tunnel is gone.
        QCOMPARE(recorder.values("Protocol"), QStringList{QString()});

        // The kill switch holding traffic with no tunnel up is news of its own.
        rig.engine->emitKillSwitch(true);
        QVERIFY(rig.pump([&] { return recorder.values("KillSwitchBlocking").contains("true"); }));
    }

    // A row gives the app's state, the command line and how the tunnel behaves, then what must
    // come of it. `output` is looked for as a part of the text, ignoring case. `dials` lists the
    // country codes for the whole test, including a dial made by the setup, and an empty
    // `finalState` is not checked.
    void commands_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("tunnel"); // what the tunnel does meanwhile: "", "up" or "fail"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("dials");
        QTest::addColumn<QString>("finalState");

        const QStringList none;
        // In rows that start connecting or connected, this is the setup's own dial, so it means
        // that the command added none.
        const QStringList de{"DE"};
        QTest::newRow("status, signed out") << "signed out" << QStringList{"status"} << "" << int(VpnCommand::Ok)
                                            << "Signed out" << none << "DISCONNECTED";
        QTest::newRow("connect, signed out") << "signed out" << QStringList{"connect"} << "" << int(VpnCommand::SignedOut)
                                             << "signed out" << none << "DISCONNECTED";
        QTest::newRow("disconnect, signed out") << "signed out" << QStringList{"disconnect"} << ""
                                                << int(VpnCommand::SignedOut) << "signed out" << none << "DISCONNECTED";
        // The line break in the expected text makes sure that no location follows the word.
        QTest::newRow("status, disconnected") << "disconnected" << QStringList{"status"} << "" << int(VpnCommand::Ok)
                                              << "Disconnected\n" << none << "DISCONNECTED";
        QTest::newRow("status, connecting") << "connecting" << QStringList{"status"} << "" << int(VpnCommand::Ok)
                                            << "Connecting: Frankfurt · Germany" << de << "CONNECTING";
        // The braces are left out so that further keys may stand before or after this run of them.
        QTest::newRow("status --json, connected")
            << "connected" << QStringList{"status", "--json"} << "" << int(VpnCommand::Ok)
            << R"("location":"Frankfurt · Germany","protocol":"IKEv2","signedIn":true,"state":"CONNECTED")" << de
            << "CONNECTED";
        QTest::newRow("connect to a city, any case") << "disconnected" << QStringList{"connect", "de", "frankfurt"} << "up"
                                                     << int(VpnCommand::Ok) << "Connected: Frankfurt · Germany" << de
                                                     << "CONNECTED";
        QTest::newRow("connect to the fastest") << "disconnected" << QStringList{"connect"} << "up" << int(VpnCommand::Ok)
                                                << "Connected: Paris · France" << QStringList{"FR"} << "CONNECTED";
        QTest::newRow("connect while connected") << "connected" << QStringList{"connect"} << "" << int(VpnCommand::Ok)
                                                 << "Connected: Frankfurt · Germany" << de << "CONNECTED";
        // The first dial comes from the setup and the second from the command, after the old
        // tunnel has gone down.
        QTest::newRow("connect elsewhere while connected")
            << "connected" << QStringList{"connect", "JP"} << "up" << int(VpnCommand::Ok) << "Connected: Japan"
            << QStringList{"DE", "JP"} << "CONNECTED";
        QTest::newRow("connect while connecting, no wait")
            << "connecting" << QStringList{"connect", "--no-wait"} << "" << int(VpnCommand::Ok) << "" << de
            << "CONNECTING";
        QTest::newRow("connect, update required") << "update required" << QStringList{"connect"} << "up"
                                                  << int(VpnCommand::UpdateRequired) << "update" << none
                                                  << "DISCONNECTED";
        // The rig's primer never continues, so the command must end by itself, with no dial and
        // the window shown for the user.
        QTest::newRow("connect, permission not yet given")
            << "primer" << QStringList{"connect", "DE"} << "up" << int(VpnCommand::NeedsUser) << "permission" << none
            << "DISCONNECTED";
        QTest::newRow("connect, unknown country") << "disconnected" << QStringList{"connect", "XX"} << "up"
                                                  << int(VpnCommand::UnknownLocation) << "\"XX\"" << none
                                                  << "DISCONNECTED";
        QTest::newRow("connect, unknown city") << "disconnected" << QStringList{"connect", "DE", "Paris"} << "up"
                                               << int(VpnCommand::UnknownLocation) << "\"Paris\"" << none
                                               << "DISCONNECTED";
        QTest::newRow("connect, dial fails") << "disconnected" << QStringList{"connect", "DE"} << "fail"
                                             << int(VpnCommand::Failed) << "didn't accept the connection" << de << "";
        // The setup's failed dial is the first DE; the second shows that an earlier failure
        // doesn't block a retry.
        QTest::newRow("connect again after a failure") << "failed" << QStringList{"connect", "DE"} << "up"
                                                       << int(VpnCommand::Ok) << "Connected: Germany"
                                                       << QStringList{"DE", "DE"} << "CONNECTED";
        // Running out of time ends only the waiting: the dial is still under way and the state
        // remains CONNECTING.
        QTest::newRow("connect, no outcome in time")
            << "disconnected" << QStringList{"connect", "DE", "--timeout", "0.3"} << "" << int(VpnCommand::TimedOut)
            << "Connecting" << de << "CONNECTING";
        QTest::newRow("disconnect, connected") << "connected" << QStringList{"disconnect"} << "" << int(VpnCommand::Ok)
                                               << "Disconnected" << de << "DISCONNECTED";
        QTest::newRow("disconnect, connecting") << "connecting" << QStringList{"disconnect"} << ""
                                                << int(VpnCommand::Ok) << "Disconnected" << de << "DISCONNECTED";
        // One line per country, with the code, the name and the comma-separated cities parted by
        // tabs.
        QTest::newRow("locations") << "disconnected" << QStringList{"locations"} << "" << int(VpnCommand::Ok)
                                   << "DE\tGermany\tFrankfurt, Berlin\nFR\tFrance\tParis\nJP\tJapan\tTokyo" << none
                                   << "DISCONNECTED";
        QTest::newRow("too many operands") << "disconnected" << QStringList{"connect", "DE", "Berlin", "x"} << ""
                                           << int(VpnCommand::Usage) << "Usage:" << none << "DISCONNECTED";
        // --no-wait is accepted by connect but not by status, so options are checked per command.
        QTest::newRow("option of another command") << "disconnected" << QStringList{"status", "--no-wait"} << ""
                                                   << int(VpnCommand::Usage) << "Usage:" << none << "DISCONNECTED";
    }

    // Each command against the app in each state, to its exit code, output and effect.
    void commands()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, arguments);
        QFETCH(QString, tunnel);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QStringList, dials);
        QFETCH(QString, finalState);

        BusRig rig;
        QVERIFY(rig.registered);
        if (setup != QLatin1String("signed out"))
            rig.signInWithVpnCredentials();
        if (setup == QLatin1String("update required"))
            rig.updateRequired = true;
        if (setup == QLatin1String("primer"))
            rig.fake.defaults.setValue(SettingsKeys::VpnPermissionShown, false);
        // Takes the controller through a real failed dial, and checks that it ended up failed
        // before the command is tried on it.
        if (setup == QLatin1String("failed")) {
            rig.controller().connectToCountry(rig.germany(), std::nullopt);
            rig.settle();
            rig.engine->failDial();
            rig.settle();
            QVERIFY(rig.controller().failed());
        }
        // Both states start from the same dial; only "connected" has it completed.
        if (setup == QLatin1String("connecting") || setup == QLatin1String("connected")) {
            rig.controller().connectToCountry(rig.germany(), rig.frankfurt());
            rig.settle();
            if (setup == QLatin1String("connected"))
                rig.engine->completeDial();
            rig.settle();
        }
        // The tunnel answers each new dial as the row says.
        qsizetype answered = rig.engine->dials().size();
        const Outcome outcome = rig.run(arguments, [&] {
            // A switch waits for the old tunnel to go down on the dispatcher's clock.
            if (!tunnel.isEmpty() && rig.controller().isSwitchingLocation())
                rig.advance(200);
            // A dial is answered only once the manager says Connecting. Until then the step
            // returns without counting it, so the next round tries again.
            if (tunnel.isEmpty() || rig.engine->dials().size() <= answered ||
                rig.vpn.getCurrentStatus() != VPNManager::Connecting)
                return;
            // Counted as it is answered, so later rounds don't answer the same dial twice.
            ++answered;
            if (tunnel == QLatin1String("up"))
                rig.engine->completeDial();
            else
                rig.engine->failDial();
        });

        // Puts the printed text into the failure message, since an exit code alone says little
        // about what went wrong.
        QVERIFY2(outcome.code == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(outcome.code).arg(outcome.text)));
        QVERIFY2(outcome.text.contains(output, Qt::CaseInsensitive), qPrintable(outcome.text));
        QCOMPARE(rig.dialledCodes(), dials);
        if (!finalState.isEmpty())
            QCOMPARE(rig.service->state(), finalState);
        // These three counts also guard the other rows: no prompt, window or primer may appear
        // where the setup doesn't call for it.
        QCOMPARE(rig.updatePrompts, setup == QLatin1String("update required") ? 1 : 0);
        QCOMPARE(rig.shows, setup == QLatin1String("primer") ? 1 : 0);
        QCOMPARE(rig.primers, setup == QLatin1String("primer") ? 1 : 0);
    }

    void executableExitCodes_data()
    {
        QTest::addColumn<QString>("bus"); // "none", "empty" (no copy runs) or "app"
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("no session bus") << "none" << QStringList{"status"} << int(VpnCommand::NotRunning)
                                        << "start the app first";
        QTest::newRow("no copy running") << "empty" << QStringList{"connect", "DE"} << int(VpnCommand::NotRunning)
                                         << "not running";
        // No copy is running here either, yet Usage is expected and not NotRunning: a bad command
        // line is reported ahead of a missing app.
        QTest::newRow("unknown option") << "empty" << QStringList{"disconnect", "--force"} << int(VpnCommand::Usage)
                                        << "Usage:";
        QTest::newRow("status of the running copy") << "app" << QStringList{"status", "--json"} << int(VpnCommand::Ok)
                                                    << R"("signedIn":true,"state":"DISCONNECTED")";
    }

    // The app's own executable runs the commands without starting a window, and exits with the code.
    void executableExitCodes()
    {
        QFETCH(QString, bus);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);

        // Created only for the "app" rows; in the others nothing in this test puts a service on
        // the bus.
        std::unique_ptr<BusRig> rig;
        if (bus == QLatin1String("app")) {
            rig = std::make_unique<BusRig>();
            rig->signInWithVpnCredentials();
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Changes the child's environment only. The path has no socket behind it, so the child
        // can't connect, while this process keeps its own bus.
        if (bus == QLatin1String("none"))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        process.setProcessEnvironment(environment);
        // Merged so that the check finds the text whether the command printed it to stdout or
        // stderr.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(executable(), arguments);
        QVERIFY(process.waitForStarted());
        // The app side answers on this thread, so keep its loop turning while the command runs.
        if (rig)
            QVERIFY(rig->pump([&process] { return process.state() == QProcess::NotRunning; }));
        else
            QVERIFY(process.waitForFinished(10'000));
        const QString text = QString::fromUtf8(process.readAll());
        // Checked before the exit code, which means nothing if the process crashed.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == exitCode, qPrintable(text));
        // Unlike in commands(), letter case matters here.
        QVERIFY2(text.contains(output), qPrintable(text));
    }
};

// Supplies main() with the application object whose event loop pump() turns. The generated moc
// file has to be included below because the Q_OBJECT classes are defined in this source file and
// not in a header.
QTEST_MAIN(TestBusService)
#include "tst_busservice.moc"
