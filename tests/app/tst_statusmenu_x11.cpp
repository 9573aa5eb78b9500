/*
 * Checks the tray item and the keyboard shortcut from outside, against a real X server and a D-Bus
 * tray host. initTestCase() puts up the fake host first; PanelReader then fetches the item's
 * tooltip, icon and menu over its own bus connection and sends clicks back, while OtherXClient and
 * xdotool try the shortcut as separate X clients. The item lives on the test's own thread, so
 * waits must run the event loop for replies and key presses to get through.
 */
#include "fakedesktopbus.h"
#include "platform/globalhotkey.h"
#include "statusmenurig.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

// Runs on a private Xvfb display with its own session bus (tests/support/with-xvfb), where a fake
// tray host makes Qt's tray available and the test reads the item back as a desktop panel would.
namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

struct MenuNode
{
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    bool isSeparator() const
    {
        return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    }
    // The menu protocol lets an item leave out properties at their default, so a missing enabled
    // or visible means true.
    bool isEnabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    bool isVisible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
};

// Reads one (ia{sv}av) structure in wire order. Each child is wrapped in a variant holding another
// such structure, so this calls itself until it meets an empty child array.
MenuNode readMenuNode(const QDBusArgument &arg)
{
    MenuNode node;
    arg.beginStructure();
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        node.children.append(readMenuNode(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    return node;
}

// a(iiay): the icon in each size the item offers.
QList<QByteArray> readPixmaps(const QDBusArgument &arg)
{
    QList<QByteArray> images;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> width >> height >> data;
        arg.endStructure();
        // Size and bytes in one value let icons be compared with ==: a 22 by 22 image becomes
        // "22x22:" and its raw data.
        images.append(QByteArray::number(width) + 'x' + QByteArray::number(height) + ':' + data);
    }
    arg.endArray();
    return images;
}

// A panel's view of the tray item. Every call is asynchronous: the item answers from this
// process's main thread, which must keep running while we wait.
class PanelReader
{
public:
    explicit PanelReader(QString service) : m_service(std::move(service)) {}

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, path, interface, method);
        message.setArguments(args);
        QDBusPendingCallWatcher watcher(bus().asyncCall(message, 5000));
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        // The call itself times out after 5000 ms, before this wait ends, so a silent item yields
        // an error reply and not an unfinished watcher.
        if (!watcher.isFinished())
            finished.wait(6000);
        return watcher.reply();
    }
    QVariant property(const QString &name)
    {
        const QDBusMessage reply =
            call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {kItemInterface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QString tooltipTitle()
    {
        const QDBusArgument arg = property(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString iconName, title, text;
        arg.beginStructure();
        arg >> iconName;
        // The result is unused, but the pixmaps lie between icon name and title and must be read
        // to get past them.
        readPixmaps(arg);
        arg >> title >> text;
        arg.endStructure();
        return title;
    }
    QList<QByteArray> iconPixmaps()
    {
        return readPixmaps(property(QStringLiteral("IconPixmap")).value<QDBusArgument>());
    }
    QString menuPath() { return property(QStringLiteral("Menu")).value<QDBusObjectPath>().path(); }
    MenuNode menu()
    {
        // Parent 0 is the root, depth -1 asks for the whole tree and the empty list for every
        // property. The reply holds the layout revision, then the tree.
        const QDBusMessage reply =
            call(menuPath(), kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.arguments().size() < 2)
            return {};
        return readMenuNode(reply.arguments().at(1).value<QDBusArgument>());
    }
    QStringList menuLabels()
    {
        // What a panel shows: hidden items are left out.
        QStringList labels;
        for (const MenuNode &n : menu().children)
            if (n.isVisible())
                labels.append(n.isSeparator() ? QStringLiteral("--") : n.label());
        return labels;
    }
    void click(int id)
    {
        // The signature is isvu: the event data must be wrapped in a variant and the timestamp
        // must be unsigned.
        call(menuPath(), kMenuInterface, QStringLiteral("Event"),
             {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    }

private:
    static QDBusConnection bus()
    {
        // The same name gives back the same connection, so all calls share one, apart from the
        // sessionBus() connection.
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("ostrel-test-panel"));
    }
    QString m_service;
};

// Another X client, to hold the shortcut ourselves or find it taken.
class OtherXClient
{
public:
    OtherXClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, 0x0063); // XK_c
        // X has no keycode 0, so it can mark a keyboard without this key; isUsable() checks for
        // it.
        m_keycode = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
    }
    // Closing the connection makes the server drop this client's grabs, so a test may end while
    // still holding the key.
    ~OtherXClient() { xcb_disconnect(m_connection); }
    bool isUsable() const { return !xcb_connection_has_error(m_connection) && m_keycode; }

    // Answers false on BadAccess: someone else holds Control+Shift+C.
    bool grab()
    {
        const auto cookie =
            xcb_grab_key_checked(m_connection, 1, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                 m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            return false;
        }
        return true;
    }
    void ungrab()
    {
        // This is only queued; without the round trip that follows, another client could still
        // find the key taken.
        xcb_ungrab_key(m_connection, m_keycode, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync()
    {
        // The server handles one client's requests in order, so this reply proves the earlier ones
        // are done. The focus itself is of no interest.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
};

bool xdotool(const QStringList &args)
{
    // execute() returns a negative value if xdotool can't start, so a missing tool counts as
    // failure. It blocks the event loop until xdotool exits; callers must run the loop afterwards
    // to see the presses.
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

} // namespace

class TestStatusMenuX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here skips every test in the class.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Qt looks for a tray host once, when the first tray item is made: the host must exist first.
        m_desktop = std::make_unique<FakeDesktopBus>(FakeDesktopBus::StatusNotifierWatcher);
        QVERIFY(m_desktop->isReady());
    }
    void cleanupTestCase() { m_desktop.reset(); }

    void trayItemIsReadableByThePanel()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        StatusMenuRig rig;
        rig.signIn();
        QVERIFY(rig.menu->statusItem()->isVisible());
        QTRY_COMPARE(m_desktop->registeredItems().size(), 1);
        PanelReader panel(m_desktop->registeredItems().first());

        QCOMPARE(panel.tooltipTitle(), QStringLiteral("Ostrel VPN"));
        const MenuNode root = panel.menu();
        QCOMPARE(panel.menuLabels(), (QStringList{"Not Connected", "--", "Quick Connect", "Open Ostrel VPN",
                                                  "--", "Quit Ostrel VPN"}));
        QVERIFY(!root.children.at(0).isEnabled());
        QVERIFY(root.children.at(2).isEnabled());
        const QList<QByteArray> idleIcon = panel.iconPixmaps();
        QVERIFY(!idleIcon.isEmpty());

        // The panel's copy follows the tunnel.
        rig.dial();
        QTRY_COMPARE(panel.menuLabels().value(0), QStringLiteral("Connecting…"));
        QCOMPARE(panel.menuLabels().value(2), QStringLiteral("Cancel"));
        QTRY_VERIFY(panel.iconPixmaps() != idleIcon);
        rig.vpn.cancel();
        rig.settle();
        QTRY_COMPARE(panel.menuLabels().value(2), QStringLiteral("Quick Connect"));
        // Back to idle, the icon must match the first reading byte for byte.
        QTRY_COMPARE(panel.iconPixmaps(), idleIcon);

        // Clicking the toggle in the panel connects quietly; "Open Ostrel VPN" opens the window.
        panel.click(root.children.at(2).id);
        QTRY_COMPARE(rig.quickConnects, 1);
        // The root node keeps hidden items: the kill switch entry is child 3 and "Open Ostrel VPN"
        // child 4, though menuLabels() has it at 3.
        panel.click(root.children.at(4).id);
        QTRY_COMPARE(rig.windowOpens, 1);
        QCOMPARE(rig.quits, 0);
    }

    void shortcutRunsTheToggle()
    {
        // Declared before the rig, which is given its address, so that it is destroyed after it.
        X11GlobalHotKey key;
        StatusMenuRig rig(nullptr, &key);
        rig.signIn();
        rig.set(SettingsKeys::GlobalShortcut, true);
        rig.menu->applyGlobalShortcut();
        QVERIFY(rig.menu->hasHotKey());
        auto toggles = [&rig] {
            // A press queues the toggle for a later turn, so each QTRY attempt settles the queue
            // before reading the count.
            rig.settle();
            return rig.quickConnects;
        };

        QVERIFY(xdotool({"key", "ctrl+shift+c"}));
        QTRY_COMPARE(toggles(), 1);
        // Caps Lock and Num Lock on do not disable it.
        QVERIFY(xdotool({"key", "Caps_Lock", "Num_Lock", "ctrl+shift+c", "Caps_Lock", "Num_Lock"}));
        // The second Caps_Lock and Num_Lock turned the locks off again for the presses below.
        QTRY_COMPARE(toggles(), 2);
        // Other combinations are not ours.
        QVERIFY(xdotool({"key", "ctrl+c", "ctrl+shift+d", "ctrl+shift+c"}));
        // One of the three combinations counts, taking 2 to 3. It was sent last, so the other two
        // have arrived by then.
        QTRY_COMPARE(toggles(), 3);

        // Switched off: the key is released at once.
        rig.set(SettingsKeys::GlobalShortcut, false);
        rig.menu->applyGlobalShortcut();
        QVERIFY(xdotool({"key", "ctrl+shift+c"}));
        OtherXClient other;
        QVERIFY(other.isUsable());
        QVERIFY(other.grab()); // a round trip after the key press, and proof it was released
        QCOMPARE(toggles(), 3);
    }

    void shortcutHeldElsewhereOrTwice()
    {
        // Any logged warning now fails the test, which is how "nothing said" is checked.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        OtherXClient other;
        QVERIFY(other.isUsable());
        X11GlobalHotKey key;
        StatusMenuRig rig(nullptr, &key);
        rig.set(SettingsKeys::GlobalShortcut, true);

        // Another application owns the combination: not held, nothing said.
        QVERIFY(other.grab());
        rig.menu->applyGlobalShortcut();
        QVERIFY(!rig.menu->hasHotKey());
        QVERIFY(!key.isRegistered());
        other.ungrab();

        // Switched on twice: held once, and released completely when switched off.
        rig.menu->applyGlobalShortcut();
        rig.menu->applyGlobalShortcut();
        // Holding it now also shows that the earlier refusal did not stop a later attempt.
        QVERIFY(rig.menu->hasHotKey());
        QVERIFY(!other.grab());
        rig.set(SettingsKeys::GlobalShortcut, false);
        rig.menu->applyGlobalShortcut();
        // A grab left over from the double switch-on would make this fail.
        QVERIFY(other.grab());
        other.ungrab();
    }

private:
    // Kept for the whole class and not made per test, because Qt looks for the host just once.
    std::unique_ptr<FakeDesktopBus> m_desktop;
};

QTEST_MAIN(TestStatusMenuX11)
#include "tst_statusmenu_x11.moc"
#include "platform/settingskeys.h"
