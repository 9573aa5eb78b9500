// The Account pane on fakes in virtual time: the settings it writes and how each takes effect,
// the two top cards, its rows, sheets, the update check, the login item and sign-out.
#include "account/accountpaneviewcontroller.h"
#include "account/ostrelaccountrow.h"
#include "account/ostrelswitch.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "platform/appactions.h"
#include "platform/loginitem.h"
#include "platform/settingskeys.h"
#include "session/sessionfixture.h"
#include "session/subscriptionservice.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct FakeApp final : AppActions
{
    void showHome() override {}
    void showSection(Section) override {}
    void showLocations() override {}
    void showUpgrade() override {}
    void signOut() override { ++signOuts; }
    void openMainWindow() override {}
    void applyGlobalShortcut() override { ++shortcutApplied; }
    void activateSystemExtension() override {}
    int signOuts = 0;
    int shortcutApplied = 0;
};

// A pane over fakes; the theme reads the same defaults the pane writes, as in the app.
struct Fixture : SessionFixture
{
    OstrelTheme theme{&fake.defaults, BundleInfo::forRunningApp().resourcesPath};
    SubscriptionService subscriptions{session.get()};
    FakeApp app;
    QList<Section> sections;
    int shellRefreshes = 0;
    int registrations = 0;
    int killSwitchLifts = 0;
    QList<std::function<void(const QString &)>> updateChecks; // held completions
    QString updateAnswerWhileBusy;
    AccountPaneViewController::Dependencies deps;
    std::unique_ptr<AccountPaneViewController> pane;

    Fixture()
    {
        signIn();
        deps.session = session.get();
        deps.subscriptions = &subscriptions;
        deps.app = &app;
        deps.registerDevice = [this] { ++registrations; };
        // An updater that runs one check at a time and says so to a second caller.
        deps.checkForUpdates = [this](std::function<void(const QString &)> done) {
            if (!updateChecks.isEmpty())
                done(QStringLiteral("Already checking for updates"));
            else
                updateChecks << std::move(done);
        };
    }
    AccountPaneViewController &make()
    {
        pane = std::make_unique<AccountPaneViewController>(fake.platform, deps);
        QObject::connect(pane.get(), &AccountPaneViewController::sectionRequested,
                         [this](Section s) { sections << s; });
        QObject::connect(pane.get(), &AccountPaneViewController::accountRefreshed,
                         [this] { ++shellRefreshes; });
        QObject::connect(pane.get(), &AccountPaneViewController::killSwitchTurnedOff,
                         [this] { ++killSwitchLifts; });
        return *pane;
    }
    void subscribe(const QJsonObject &subscription)
    {
        fake.http.on("GET", "/api/subscription/current",
                     FakeHttp::json(200, {{"data", QJsonObject{{"subscription", subscription}}}}));
        subscriptions.fetchCurrent();
        fake.settle();
    }
    QString expiringIn(int days) const
    {
        return fake.time.now().addDays(days).addSecs(3600).toUTC().toString(Qt::ISODate);
    }
};

void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestAccountPane : public QObject
{
    Q_OBJECT

private slots:
    void rowsInOrderWithTheirAccessories()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        QStringList titles;
        QStringList chevrons;
        for (OstrelAccountRow *r : p.rows()) {
            titles << r->accessibleName();
            if (r->accessory() && !qobject_cast<OstrelSwitch *>(r->accessory()) &&
                !qobject_cast<QComboBox *>(r->accessory()))
                chevrons << r->accessibleName();
        }
        QCOMPARE(
            titles,
            QStringList({"Protocol", "Kill switch", "Ad and tracker blocking", "Connect when Ostrel opens",
                         "Connect when joining Wi-Fi", "Link a TV", "Dark mode", "Connection notifications",
                         "Offers and tips", "Check for updates", "Connect or disconnect with ⌃⇧C",
                         "Open Ostrel at login", "Change password", "Devices", "Help and support",
                         "Invite friends", "Terms of service", "Privacy policy", "Sign out"}));
        // Action rows without an accessory or colour carry a chevron; "Sign out" does not.
        QCOMPARE(chevrons,
                 QStringList({"Link a TV", "Check for updates", "Change password", "Devices",
                              "Help and support", "Invite friends", "Terms of service", "Privacy policy"}));
        // The first row of each group has no divider, every other row has one.
        QVERIFY(!p.rowTitled("Protocol")->hasDivider());
        QVERIFY(p.rowTitled("Kill switch")->hasDivider());
        QVERIFY(!p.rowTitled("Dark mode")->hasDivider());
        QVERIFY(!p.rowTitled("Sign out")->hasDivider());
        QCOMPARE(p.rowTitled("Check for updates")->valueLabel()->text(),
                 QStringLiteral("Version 2.3.1 (%1)").arg(f.fake.bundle.buildVersion));
        // Switches start off except dark mode, and show what is stored.
        for (const QString &key :
             {SettingsKeys::KillSwitch, SettingsKeys::AdBlocker, SettingsKeys::GlobalShortcut})
            QVERIFY2(!p.switchFor(key)->isChecked(), qPrintable(key));
        QVERIFY(p.switchFor(SettingsKeys::DarkMode)->isChecked());
        f.fake.defaults.setValue(SettingsKeys::KillSwitch, true);
        f.fake.defaults.setValue(SettingsKeys::DarkMode, false);
        AccountPaneViewController &again = f.make();
        QVERIFY(again.switchFor(SettingsKeys::KillSwitch)->isChecked());
        QVERIFY(!again.switchFor(SettingsKeys::DarkMode)->isChecked());
    }

    void protocolPopupMapsStoredValues_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("title");
        QTest::newRow("absent") << QVariant() << "Automatic";
        QTest::newRow("IKEV2") << QVariant("IKEV2") << "IKEv2";
        QTest::newRow("ikev2") << QVariant("ikev2") << "IKEv2";
        QTest::newRow("iKeV2") << QVariant("iKeV2") << "IKEv2";
        QTest::newRow("OPENVPN") << QVariant("OPENVPN") << "OpenVPN";
        QTest::newRow("ipsec") << QVariant("ipsec") << "IPSec";
        QTest::newRow("automatic") << QVariant("AUTOMATIC") << "Automatic";
        QTest::newRow("unknown") << QVariant("WireGuard") << "Automatic";
        QTest::newRow("not text") << QVariant(5) << "Automatic";
    }
    void protocolPopupMapsStoredValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, title);
        Fixture f;
        if (stored.isValid())
            f.fake.defaults.setValue(SettingsKeys::ProtocolName, stored);
        QCOMPARE(f.make().protocolPopup()->currentText(), title);
    }

    void protocolChoiceStoresItsValue_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stored");
        QTest::newRow("IKEv2") << "IKEv2"
                               << "IKEV2";
        QTest::newRow("OpenVPN") << "OpenVPN"
                                 << "OpenVPN";
        QTest::newRow("IPSec") << "IPSec"
                               << "IPSec";
        QTest::newRow("Automatic") << "Automatic"
                                   << "Automatic";
    }
    void protocolChoiceStoresItsValue()
    {
        QFETCH(QString, title);
        QFETCH(QString, stored);
        Fixture f;
        f.fake.defaults.setValue(SettingsKeys::ProtocolName, QStringLiteral("IPSec"));
        QComboBox *popup = f.make().protocolPopup();
        const int index = popup->findText(title);
        QVERIFY(index >= 0);
        popup->setCurrentIndex(index);
        emit popup->activated(index);
        QCOMPARE(f.fake.defaults.value(SettingsKeys::ProtocolName).toString(), stored);
    }

    // Each switch stores its state; some also act at once.
    void switchesWriteTheirKeysAndAct()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        for (const QString &key : {SettingsKeys::KillSwitch, SettingsKeys::AutoConnectOnLaunch,
                                   SettingsKeys::AutoConnectWifi, SettingsKeys::AllowNotifications}) {
            click(p.switchFor(key));
            QVERIFY2(f.fake.defaults.value(key).toBool(), qPrintable(key));
        }
        // Switching the kill switch off also lifts a block it may hold now; switching it on does not.
        QCOMPARE(f.killSwitchLifts, 0);
        click(p.switchFor(SettingsKeys::KillSwitch));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::KillSwitch), QVariant(false));
        QCOMPARE(f.killSwitchLifts, 1);

        click(p.switchFor(SettingsKeys::AdBlocker));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::AdBlocker), QVariant(true));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::TrackerBlocker), QVariant(true));
        click(p.switchFor(SettingsKeys::AdBlocker));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::AdBlocker), QVariant(false));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::TrackerBlocker), QVariant(false));

        click(p.switchFor(SettingsKeys::MarketingOptIn));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::MarketingOptIn), QVariant(true));
        QCOMPARE(f.registrations, 1);

        click(p.switchFor(SettingsKeys::GlobalShortcut));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::GlobalShortcut), QVariant(true));
        QCOMPARE(f.app.shortcutApplied, 1);
        QVERIFY(!f.fake.defaults.contains(SettingsKeys::OpenAtLogin));
    }

    // Switching dark mode off re-colours every open window in the same turn.
    void darkModeRethemesEveryOpenWindow()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        p.show();
        OstrelFlippedView other;
        other.setBackground(OstrelTheme::card());
        other.resize(200, 100);
        other.show();
        QVERIFY(OstrelTheme::isDark());
        QCOMPARE(p.layerBackgroundColor(), OstrelTheme::screen().dark);
        QCOMPARE(other.layerBackgroundColor(), OstrelTheme::card().dark);

        click(p.switchFor(SettingsKeys::DarkMode));
        QCOMPARE(f.fake.defaults.value(SettingsKeys::DarkMode), QVariant(false));
        QVERIFY(!OstrelTheme::isDark());
        QCOMPARE(p.layerBackgroundColor(), OstrelTheme::screen().light);
        QCOMPARE(other.layerBackgroundColor(), OstrelTheme::card().light);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 OstrelTheme::palette(false).color(QPalette::Window));

        click(p.switchFor(SettingsKeys::DarkMode));
        QCOMPARE(other.layerBackgroundColor(), OstrelTheme::card().dark);
    }

    void planCardFollowsTheCachedRecord_data()
    {
        QTest::addColumn<QJsonObject>("subscription"); // empty: never fetched
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no record") << QJsonObject() << 0 << "Checking your plan…"
                                   << "";
        QTest::newRow("0 days") << QJsonObject{{"plan", "1 month"}, {"status", "expired"}} << 0
                                << "No active plan"
                                << "Pick a plan to unlock every location";
        QTest::newRow("1 day") << QJsonObject{{"plan", "1 month"}, {"status", "active"}} << 1 << "1 Month"
                               << "Active · 1 day left";
        QTest::newRow("2 days") << QJsonObject{{"status", "active"}} << 2 << "Premium"
                                << "Active · 2 days left";
        QTest::newRow("trial") << QJsonObject{{"plan", "trial"}, {"status", "trial"}, {"isTrial", true}} << 3
                               << "Free trial"
                               << "Free Trial · 3 days left";
    }
    void planCardFollowsTheCachedRecord()
    {
        QFETCH(QJsonObject, subscription);
        QFETCH(int, days);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        Fixture f;
        if (!subscription.isEmpty()) {
            if (days > 0)
                subscription.insert("expiryDate", f.expiringIn(days));
            else
                subscription.insert("expiryDate", f.expiringIn(-3));
            f.subscribe(subscription);
            QVERIFY(f.subscriptions.cached());
            QCOMPARE(f.subscriptions.cached()->daysLeft, days);
        }
        AccountPaneViewController &p = f.make();
        QCOMPARE(p.planTitle()->text(), title);
        QCOMPARE(p.planDetail()->text(), detail);
    }

    void nameFallsBackToUsernameThenEmail_data()
    {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::newRow("name") << QJsonObject{{"name", "Ann Lee"},
                                             {"username", "ann"},
                                             {"email", "ann@x.test"}}
                              << "Ann Lee"
                              << "ann@x.test";
        QTest::newRow("username") << QJsonObject{{"name", ""}, {"username", "alex"}, {"email", "alex@x.test"}}
                                  << "alex"
                                  << "alex@x.test";
        QTest::newRow("email") << QJsonObject{{"name", 3}, {"email", "sam@x.test"}} << "sam@x.test"
                               << "sam@x.test";
        QTest::newRow("nothing") << QJsonObject{{"id", "u1"}} << "Your account"
                                 << "";
    }
    void nameFallsBackToUsernameThenEmail()
    {
        QFETCH(QJsonObject, user);
        QFETCH(QString, name);
        QFETCH(QString, email);
        Fixture f;
        f.session->setUserData(user);
        AccountPaneViewController &p = f.make();
        QCOMPARE(p.nameLabel()->text(), name);
        QCOMPARE(p.emailLabel()->text(), email);
        QCOMPARE(p.avatar()->text(), OstrelTheme::initialsForUser(*f.session));
        p.refresh();
        QVERIFY(f.shellRefreshes > 0);
    }

    // Showing the pane redraws from the cache, then once more with fresh profile and plan.
    void appearingFetchesProfileAndPlan()
    {
        Fixture f;
        f.fake.http.on("GET", "/api/auth/me",
                       FakeHttp::json(200, {{"data", QJsonObject{{"name", "Fresh Name"},
                                                                 {"email", "ann@example.com"}}}}));
        f.fake.http.on(
            "GET", "/api/subscription/current",
            FakeHttp::json(200, {{"data", QJsonObject{{"subscription",
                                                       QJsonObject{{"status", "active"},
                                                                   {"expiryDate", f.expiringIn(5)}}}}}}));
        AccountPaneViewController &p = f.make();
        QCOMPARE(p.nameLabel()->text(), QStringLiteral("Ann"));
        p.show();
        f.fake.settle();
        QCOMPARE(p.nameLabel()->text(), QStringLiteral("Fresh Name"));
        QCOMPARE(p.planDetail()->text(), QStringLiteral("Active · 5 days left"));
    }

    void pressAndReleaseOutsideARowDoesNothing()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        p.show();
        OstrelAccountRow *row = p.rowTitled("Help and support");
        row->resize(400, OstrelAccountRow::height);
        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(row->isPressed());
        QCOMPARE(row->layerBackgroundColor(), OstrelTheme::hairline().resolved());
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(20, OstrelAccountRow::height + 5));
        QVERIFY(!row->isPressed());
        QCOMPARE(row->layerBackgroundColor().alpha(), 0);
        QVERIFY(f.sections.isEmpty());

        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(30, 25));
        QCOMPARE(f.sections, QList<Section>({Section::Help}));

        // A row without an action ignores the mouse.
        OstrelAccountRow *plain = p.rowTitled("Kill switch");
        QTest::mousePress(plain, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!plain->isPressed());
    }

    void cardButtonsAndSectionRows()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        p.showSubscription();
        p.rowTitled("Help and support")->onClick()();
        QCOMPARE(f.sections, QList<Section>({Section::Upgrade, Section::Help}));
    }

    // A row with an action runs it once from Return, Enter, Space or a screen reader's Press.
    void actionRowsRunFromTheKeyboardAndScreenReaders_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("how");
        QTest::newRow("Return") << "Help and support"
                                << "Return";
        QTest::newRow("Enter") << "Link a TV"
                               << "Enter";
        QTest::newRow("Space") << "Check for updates"
                               << "Space";
        QTest::newRow("Press") << "Sign out"
                               << "Press";
    }
    void actionRowsRunFromTheKeyboardAndScreenReaders()
    {
        QFETCH(QString, title);
        QFETCH(QString, how);
        Fixture f;
        AccountPaneViewController &p = f.make();
        p.show();
        const auto effects = [&] {
            return f.sections.size() + f.updateChecks.size() + f.fake.alerts.shown.size() +
                   (p.presentedPage() ? 1 : 0);
        };
        OstrelAccountRow *row = p.rowTitled(title);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(row);
        QVERIFY(iface && iface->actionInterface());
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        if (how == QLatin1String("Press"))
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        else
            QTest::keyClick(row, how == QLatin1String("Return")  ? Qt::Key_Return
                                 : how == QLatin1String("Enter") ? Qt::Key_Enter
                                                                 : Qt::Key_Space);
        QCOMPARE(effects(), 1);
    }

    // A switch or the popup carries its row's name and state; the row around it is no button.
    void controlsAreNamedByTheirRows()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        int switches = 0;
        for (OstrelAccountRow *row : p.rows()) {
            auto *control = qobject_cast<OstrelSwitch *>(row->accessory());
            if (!control)
                continue;
            ++switches;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
            QCOMPARE(iface->role(), QAccessible::CheckBox);
            QCOMPARE(iface->text(QAccessible::Name), row->accessibleName());
            QAccessibleInterface *rowIface = QAccessible::queryAccessibleInterface(row);
            QVERIFY2(rowIface->role() != QAccessible::Button, qPrintable(row->accessibleName()));
            QVERIFY(!rowIface->actionInterface() || !rowIface->actionInterface()->actionNames().contains(
                                                        QAccessibleActionInterface::pressAction()));
            QCOMPARE(row->focusPolicy(), Qt::NoFocus);
        }
        QVERIFY(switches >= 8);

        OstrelSwitch *dark = p.switchFor(SettingsKeys::DarkMode);
        QAccessibleInterface *darkIface = QAccessible::queryAccessibleInterface(dark);
        QVERIFY(darkIface->state().checked);
        click(dark);
        QVERIFY(!darkIface->state().checked);

        QAccessibleInterface *popup = QAccessible::queryAccessibleInterface(p.protocolPopup());
        QCOMPARE(popup->role(), QAccessible::ComboBox);
        QCOMPARE(popup->text(QAccessible::Name), QStringLiteral("Protocol"));
        QCOMPARE(popup->text(QAccessible::Value), QStringLiteral("Automatic"));
        p.protocolPopup()->setCurrentText(QStringLiteral("IKEv2"));
        QCOMPARE(popup->text(QAccessible::Value), QStringLiteral("IKEv2"));
        QVERIFY(popup->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }

    // Tab onto a row draws the focus ring; focus the app moves there draws none.
    void focusRingOnlyForTheKeyboard()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        p.show();
        QApplication::setActiveWindow(&p);
        QVERIFY(QTest::qWaitForWindowActive(&p));
        OstrelAccountRow *row = p.rowTitled("Devices");
        const QImage plain = row->grab().toImage();
        row->setFocus(Qt::OtherFocusReason);
        QVERIFY(row->hasFocus());
        QCOMPARE(row->grab().toImage(), plain);

        p.rowTitled("Change password")->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), row);
        QVERIFY(row->grab().toImage() != plain);
    }

    // Pages open as sheets; closing one dismisses it and refreshes the pane.
    void accountPagesOpenAsSheets()
    {
        Fixture f;
        QList<AccountPage> asked;
        f.deps.pages = [&](AccountPage page) -> OstrelPageViewController * {
            asked << page;
            if (page != AccountPage::LinkTV)
                return nullptr; // not built yet: the pane's stand-in
            auto *made = new OstrelPageViewController(f.session.get());
            made->setPageTitle(QStringLiteral("Real TV page"));
            return made;
        };
        AccountPaneViewController &p = f.make();
        p.show();

        p.rowTitled("Link a TV")->onClick()();
        QVERIFY(p.presentedPage());
        QCOMPARE(p.presentedPage()->pageTitle(), QStringLiteral("Real TV page"));
        QPointer<QDialog> sheet = qobject_cast<QDialog *>(p.presentedPage()->window());
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        const int before = f.shellRefreshes;
        p.presentedPage()->close();
        QTRY_VERIFY(!sheet);
        QVERIFY(!p.presentedPage());
        QCOMPARE(f.shellRefreshes, before + 1);

        const QList<QPair<QString, QString>> stand_ins = {{"Devices", "Devices"},
                                                          {"Change password", "Change password"},
                                                          {"Invite friends", "Invite friends"}};
        for (const auto &[row, title] : stand_ins) {
            p.rowTitled(row)->onClick()();
            QVERIFY(p.presentedPage());
            QCOMPARE(p.presentedPage()->pageTitle(), title);
            QVERIFY(!p.presentedPage()->showsLogo()); // the sheet style
            p.presentedPage()->close();
            QTRY_VERIFY(!p.presentedPage());
        }
        p.editProfile();
        QCOMPARE(p.presentedPage()->pageTitle(), QStringLiteral("Edit profile"));
        p.presentedPage()->close();
        QTRY_VERIFY(!p.presentedPage());
        QCOMPARE(asked,
                 QList<AccountPage>({AccountPage::LinkTV, AccountPage::Devices, AccountPage::ChangePassword,
                                     AccountPage::InviteFriends, AccountPage::EditProfile}));

        p.rowTitled("Privacy policy")->onClick()();
        auto *policy = qobject_cast<OstrelPolicyViewController *>(p.presentedPage());
        QVERIFY(policy);
        const std::unique_ptr<OstrelPolicyViewController> expected(
            OstrelPolicyViewController::privacy(f.session.get()));
        QCOMPARE(policy->pageTitle(), expected->pageTitle());
        policy->close();
        QTRY_VERIFY(!p.presentedPage());
    }

    void updateCheckShowsTheUpdatersMessage()
    {
        Fixture f;
        AccountPaneViewController &p = f.make();
        p.show();
        OstrelAccountRow *row = p.rowTitled("Check for updates");
        click(row);
        QCOMPARE(f.updateChecks.size(), 1);
        QVERIFY(f.fake.alerts.shown.isEmpty());

        click(row); // while the first check runs
        QCOMPARE(f.fake.alerts.shown.size(), 1);
        QCOMPARE(f.fake.alerts.shown[0].title, QStringLiteral("Already checking for updates"));
        QCOMPARE(f.fake.alerts.shown[0].text, p.versionLabel());
        QCOMPARE(f.fake.alerts.shown[0].sheetParent, p.window());

        f.updateChecks.takeFirst()(QStringLiteral("Update ready")); // the updater shows its own sheet
        QCOMPARE(f.fake.alerts.shown.size(), 1);
        click(row);
        f.updateChecks.takeFirst()(QStringLiteral("Could not check for updates"));
        QCOMPARE(f.fake.alerts.shown.size(), 2);
        QCOMPARE(f.fake.alerts.shown[1].title, QStringLiteral("Could not check for updates"));

        // A pane that is gone by the time the answer comes is left alone.
        click(row);
        auto late = f.updateChecks.takeFirst();
        f.pane.reset();
        late(QStringLiteral("You're up to date"));
        QCOMPARE(f.fake.alerts.shown.size(), 2);
    }

    void signOutAsksFirst_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("signOuts");
        QTest::newRow("Sign out") << 0 << 1;
        QTest::newRow("Cancel") << 1 << 0;
    }
    void signOutAsksFirst()
    {
        QFETCH(int, button);
        QFETCH(int, signOuts);
        Fixture f;
        f.fake.alerts.answer = button;
        AccountPaneViewController &p = f.make();
        click(p.rowTitled("Sign out"));
        QCOMPARE(f.fake.alerts.shown.size(), 1);
        const AlertRequest alert = f.fake.alerts.shown.first();
        QCOMPARE(alert.title, QStringLiteral("Sign out of Ostrel VPN?"));
        QCOMPARE(alert.text, QStringLiteral("The VPN disconnects and you'll need to sign in again."));
        QCOMPARE(alert.buttons, QStringList({"Sign out", "Cancel"}));
        QCOMPARE(f.app.signOuts, 0); // not before the answer
        f.fake.settle();
        QCOMPARE(f.app.signOuts, signOuts);
    }

    // The switch shows the autostart entry and writes it; a failed write puts the switch back.
    void openAtLoginRoundTrip()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());

        Fixture f;
        f.fake.bundle.executablePath = QStringLiteral("/opt/Ostrel VPN.app/Contents/MacOS/ostrel-vpn");
        const QString entry = home.path() + "/autostart/" + f.fake.bundle.identifier + ".desktop";
        QVERIFY(!f.fake.bundle.identifier.isEmpty());
        OstrelSwitch *toggle = f.make().switchFor(SettingsKeys::OpenAtLogin);
        QVERIFY(toggle && !toggle->isChecked());

        click(toggle);
        QVERIFY(toggle->isChecked());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY2(text.contains("\nExec=\"/opt/Ostrel VPN.app/Contents/MacOS/ostrel-vpn\"\n"),
                 text.constData());
        QVERIFY(f.make().switchFor(SettingsKeys::OpenAtLogin)->isChecked()); // read back by a new pane

        toggle = f.pane->switchFor(SettingsKeys::OpenAtLogin);
        click(toggle);
        QVERIFY(!toggle->isChecked());
        QVERIFY(!QFile::exists(entry));

        // A configuration folder that cannot exist (its parent is a file), even for root.
        QFile blocker(home.path() + "/not-a-folder");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", (home.path() + "/not-a-folder/config").toUtf8());
        toggle = f.make().switchFor(SettingsKeys::OpenAtLogin);
        QVERIFY(!toggle->isChecked());
        click(toggle);
        QVERIFY(!toggle->isChecked());
    }

    void execIsQuotedForTheDesktopEntry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("spaces") << "/opt/Ostrel VPN.app/x"
                                << "\"/opt/Ostrel VPN.app/x\"";
        QTest::newRow("quote dollar backtick") << "/a\"b$c`d"
                                               << "\"/a\\\\\"b\\\\$c\\\\`d\"";
        QTest::newRow("backslash") << "/a\\b"
                                   << "\"/a\\\\\\\\b\"";
        QTest::newRow("field code") << "/a%fb"
                                    << "\"/a%%fb\"";
        QTest::newRow("line break") << "/a\nExec=evil"
                                    << "";
    }
    void execIsQuotedForTheDesktopEntry()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(LoginItem::quotedExec(path), exec);
        if (exec.isEmpty()) {
            QTemporaryDir home;
            qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
            LoginItem item(QStringLiteral("com.ostrel.test"), path);
            QVERIFY(!item.setEnabled(true));
            QVERIFY(!item.isEnabled());
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
};

QTEST_MAIN(TestAccountPane)
#include "tst_accountpane.moc"
