// Walks every screen with Tab and Shift+Tab and compares the keyboard order, by the names a
// screen reader announces, with the order a user expects.
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "app/ostrelnavitem.h"
#include "app/ostrelshellviewcontroller.h"
#include "atom/atomcountry.h"
#include "locations/locationspaneviewcontroller.h"
#include "locations/locationstable.h"
#include "locations/ostrellocationrowview.h"
#include "session/sessionmanager.h"
#include "support/testmaps.h"
#include "support/vpnrig.h"
#include "theme/ostreltheme.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonObject>
#include <QTest>

namespace {

struct Rig : VpnRig
{
    MemoryUserDefaults themeDefaults;
    OstrelTheme theme{&themeDefaults, QString::fromUtf8(qgetenv("OSTREL_SOURCE_DIR")) + "/resources"};
    ExtensionManager extensions;
    std::unique_ptr<AppDelegate> delegate;

    Rig() : VpnRig(FakeAtomEngine::Mode::Tunnel)
    {
        fake.http.on("GET", QStringLiteral("/api/auth/me"), FakeHttp::json(500, {}));
        AtomCountry germany(QStringLiteral("DE"), QStringLiteral("Germany"));
        germany.setProtocols({AtomProtocol(QStringLiteral("IKEV"), QStringLiteral("IKEv2"))});
        AtomInventory inventory;
        inventory.setCountries({germany});
        engine->setInventory(inventory);
        AppDelegate::Services s;
        s.session = &session;
        s.subscriptions = &subscriptions;
        s.vpn = &vpn;
        s.atom = &atom;
        s.extensions = &extensions;
        s.maps = &testMaps();
        s.theme = &theme;
        delegate = std::make_unique<AppDelegate>(fake.platform, s);
    }
    ~Rig()
    {
        // The map loader answers through this rig's dispatcher.
        testMaps().waitForIdle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// What a screen reader calls the widget: its role and its name.
QString describe(QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return QStringLiteral("(no interface) ") + QString::fromLatin1(widget->metaObject()->className());
    QString name = iface->text(QAccessible::Name);
    if (name.isEmpty())
        name = QStringLiteral("(nameless %1)").arg(QString::fromLatin1(widget->metaObject()->className()));
    QString role;
    switch (iface->role()) {
    case QAccessible::Button:
        role = QStringLiteral("button");
        break;
    case QAccessible::CheckBox:
        role = QStringLiteral("check box");
        break;
    case QAccessible::ComboBox:
        role = QStringLiteral("combo box");
        break;
    case QAccessible::EditableText:
        role = QStringLiteral("field");
        break;
    case QAccessible::Link:
        role = QStringLiteral("link");
        break;
    case QAccessible::List:
        role = QStringLiteral("list");
        break;
    default:
        role = QStringLiteral("role %1").arg(int(iface->role()));
    }
    return role + QStringLiteral(" ") + name;
}

// The focus chain from the widget that has the focus until it comes round to it again (or 40
// steps); with nothing focused, from the first widget Tab reaches.
QStringList walk(QWidget *window, Qt::Key key)
{
    QStringList seen;
    QWidget *start = QApplication::focusWidget();
    for (int i = 0; i < 40; ++i) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Tab, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget *now = QApplication::focusWidget();
        seen << describe(now);
        if (now == start && start)
            break;
        if (!start)
            start = now;
    }
    return seen;
}

// Tab walks `order` and comes round; Shift+Tab walks the same ring the other way.
void compareRing(QWidget *window, const QStringList &order)
{
    const QString start = describe(QApplication::focusWidget());
    const QStringList forward = walk(window, Qt::Key_Tab);
    if (forward != order)
        qWarning().noquote() << "Tab order:" << forward.join(QStringLiteral(" | "));
    QCOMPARE(forward, order);
    if (start == QLatin1String("(nothing)"))
        return;
    QStringList backward = walk(window, Qt::Key_Backtab);
    std::reverse(backward.begin(), backward.end());
    QStringList expected = order;
    expected.removeLast();
    expected.prepend(start);
    QCOMPARE(backward, expected);
}

} // namespace

class TestTabOrder : public QObject
{
    Q_OBJECT

private slots:
    void screens_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QStringList>("order");

        QTest::newRow("sign in") << "login"
                                 << "field Email"
                                 << QStringList{"field Password", "button Forgot password?", "button Sign in",
                                                "button New to Ostrel? Create an account", "field Email"};
        QTest::newRow("create account")
            << "register"
            << "field Username"
            << QStringList{"field Email",
                           "field Password",
                           "field Confirm password",
                           "check box I agree to the Terms of Service and Privacy Policy",
                           "button Terms of Service",
                           "button Privacy Policy",
                           "button Create account",
                           "button Already have an account? Sign in",
                           "field Username"};
        QTest::newRow("verification")
            << "otp"
            << "field Verification code"
            << QStringList{"button Verify email", "button Use a different email", "field Verification code"};
        QTest::newRow("reset") << "forgot"
                               << "field Email"
                               << QStringList{"button Send reset link", "button Back to sign in",
                                              "field Email"};
    }
    void screens()
    {
        QFETCH(QString, screen);
        QFETCH(QString, initial);
        QFETCH(QStringList, order);
        Rig rig;
        rig.delegate->buildWindow();
        if (screen == QLatin1String("register"))
            rig.delegate->showRegister();
        else if (screen == QLatin1String("otp"))
            rig.delegate->showEmailVerificationForEmail(QStringLiteral("ann@example.com"));
        else if (screen == QLatin1String("forgot"))
            rig.delegate->showForgotPassword();
        OstrelMainWindow *window = rig.delegate->window();
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCoreApplication::processEvents();
        QCOMPARE(describe(QApplication::focusWidget()), initial);
        compareRing(window, order);
    }

    // The signed-in window: the sidebar, then the section on show.
    void shell_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QStringList>("content");
        QTest::newRow("Connect") << 0 << QStringList{"button Connect", "button Connect to Germany"};
        QTest::newRow("Locations") << 1
                                   << QStringList{
                                          "field Search",
                                          "button Fastest available, Picks the quickest server for you"};
        QTest::newRow("Subscription") << 2 << QStringList{"button Get a plan on ostrel.test"};
        // Top to bottom; rows that only hold a switch or the popup leave the stop to that control.
        QTest::newRow("Account") << 3
                                 << QStringList{"button Edit profile",
                                                "button Manage",
                                                "combo box Protocol",
                                                "check box Kill switch",
                                                "check box Ad and tracker blocking",
                                                "check box Connect when Ostrel opens",
                                                "check box Connect when joining Wi-Fi",
                                                "button Link a TV",
                                                "check box Dark mode",
                                                "check box Connection notifications",
                                                "check box Offers and tips",
                                                "button Check for updates",
                                                "check box Connect or disconnect with ⌃⇧C",
                                                "check box Open Ostrel at login",
                                                "button Change password",
                                                "button Devices",
                                                "button Help and support",
                                                "button Invite friends",
                                                "button Terms of service",
                                                "button Privacy policy",
                                                "button Sign out"};
        QTest::newRow("Help") << 4
                              << QStringList{"button I can't get connected",
                                             "button Connected, but websites won't load",
                                             "button Speeds are slower than usual",
                                             "button macOS asked me to allow a VPN",
                                             "button Manage or cancel my plan",
                                             "button Use Ostrel on another device",
                                             "button Browse all guides",
                                             "button Chat with us",
                                             "button Email support",
                                             "button Privacy policy",
                                             "button Terms of service"};
    }
    void shell()
    {
        QFETCH(int, section);
        QFETCH(QStringList, content);
        Rig rig;
        rig.session.saveLoginSession(
            QJsonObject{{"accessToken", "access"},
                        {"refreshToken", "refresh"},
                        {"user", QJsonObject{{"email", "alex@ostrel.test"}, {"name", "Alex"}}}});
        rig.fake.defaults.setValue(QStringLiteral("OstrelRecentLocationCode"), QStringLiteral("DE"));
        rig.fake.defaults.setValue(QStringLiteral("OstrelRecentLocationName"), QStringLiteral("Germany"));
        rig.delegate->buildWindow();
        OstrelMainWindow *window = rig.delegate->window();
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(rig.delegate->shell());
        rig.delegate->showSection(Section(section));
        rig.settle();
        // The section on show is the one a screen reader calls current.
        const QList<OstrelNavItem *> &items = rig.delegate->shell()->navItems();
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items[i]->accessibleDescription(),
                     i == section ? QStringLiteral("Current section") : QString());
        QStringList order{"button Connect", "button Locations", "button Subscription",
                          "button Account", "button Help",      "button Alex, Checking plan…"};
        order << content << order.first();
        // The window gives its first section button the focus when it opens (drawn without a ring).
        QCOMPARE(describe(QApplication::focusWidget()), order.first());
        order.removeFirst();
        compareRing(window, order);
    }

    // What a screen reader is told of the Locations list's section headers (headings, nothing to
    // press) and of the window (a frame). Which row Tab names is checked over AT-SPI.
    void headingsAndWindowRoles()
    {
        Rig rig;
        rig.session.saveLoginSession(QJsonObject{{"accessToken", "access"}, {"refreshToken", "refresh"},
                                                 {"user", QJsonObject{{"email", "alex@ostrel.test"}}}});
        rig.delegate->buildWindow();
        OstrelMainWindow *window = rig.delegate->window();
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        rig.delegate->showSection(Section::Locations);
        rig.settle();
        QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Window);

        auto *table = window->findChild<LocationsTable *>(QStringLiteral("table"));
        QVERIFY(table);
        QStringList headings;
        for (int row : table->rowsWithViews()) {
            auto *view = qobject_cast<OstrelLocationRowView *>(table->viewAtRow(row));
            QVERIFY(view);
            if (view->row().kind != OstrelLocationRow::Header)
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
            QCOMPARE(iface->role(), QAccessible::Heading);
            QVERIFY(!iface->actionInterface() || iface->actionInterface()->actionNames().isEmpty());
            headings << iface->text(QAccessible::Name);
        }
        QCOMPARE(headings, (QStringList{"Recommended", "All locations"}));
    }
};

QTEST_MAIN(TestTabOrder)
#include "tst_taborder.moc"
