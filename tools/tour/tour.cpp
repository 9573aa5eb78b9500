// Drives the real app offscreen through its screens and saves what each one shows.
#include "account/accountpaneviewcontroller.h"
#include "platform/appconfig.h"
#include "platform/httpclient.h"
#include "accountpages/activesessionsviewcontroller.h"
#include "accountpages/changepasswordviewcontroller.h"
#include "accountpages/deleteaccountviewcontroller.h"
#include "accountpages/editprofileviewcontroller.h"
#include "accountpages/invitefriendsviewcontroller.h"
#include "accountpages/linktvviewcontroller.h"
#include "app/appcontext.h"
#include "app/appdelegate.h"
#include "app/ostrelmainwindow.h"
#include "app/ostrelshellviewcontroller.h"
#include "app/statusmenu.h"
#include "atom/atommanager.h"
#include "atom/simulatedengine.h"
#include "connect/connectrules.h"
#include "connect/mainviewcontroller.h"
#include "locations/locationspaneviewcontroller.h"
#include "locations/locationstable.h"
#include "locations/ostrellocationrowview.h"
#include "pages/loginviewcontroller.h"
#include "help/helppaneviewcontroller.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "plans/upgradeviewcontroller.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/httpclient.h"
#include "platform/platform.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "update/ostrelupdater.h"
#include "codesign/bundlesigner.h"
#include "vpn/vpnmanager.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <utility>
#include <memory>

namespace {

QString g_out;
int g_shot = 0;

void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        pump(50);
    }
    return true;
}

// Screens the tour could not reach; any makes it fail.
int g_missed = 0;

bool miss(const char *what)
{
    std::fprintf(stderr, "tour: could not reach %s\n", what);
    ++g_missed;
    return false;
}

bool reach(const char *what, const std::function<bool()> &done, int timeoutMs = 15000)
{
    return waitFor(done, timeoutMs) || miss(what);
}

void save(const QPixmap &picture, const QString &name)
{
    const QString path = g_out + QLatin1Char('/') + QStringLiteral("%1").arg(++g_shot, 2, 10, QLatin1Char('0')) +
                         QLatin1Char('-') + name + QStringLiteral(".png");
    picture.save(path);
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

void shot(QWidget *window, const QString &name)
{
    pump(150);
    save(window->grab(), name);
}

// A pop-up (a combo box's list, a menu) open over `window`, pictured where it opens.
void popupShot(QWidget *window, QWidget *popup, const QString &name)
{
    pump(250);
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    painter.drawPixmap(window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    painter.end();
    save(picture, name);
}

// A page shown as a sheet over the window, pictured as the window dimmed with the sheet on top.
// `ready` says when the page shows what it fetched.
void sheetShot(QWidget *window, OstrelPageViewController *page, const QString &name,
               const std::function<bool()> &ready = {})
{
    page->setHostWindow(window);
    auto *sheet = new QDialog(window, Qt::Sheet);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    page->loadViewIfNeeded();
    sheet->setFixedSize(page->sizeHint());
    sheet->show();
    if (ready)
        reach(qPrintable(name), ready);
    pump(200);
    QPixmap picture = window->grab();
    const QPixmap front = sheet->grab();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 110));
    painter.drawPixmap((picture.width() - front.width()) / 2, 0, front);
    painter.end();
    save(picture, name);
    delete sheet;
}

// A signed 2.5.0 bundle in a gzip tar, announced by the sandbox's feed. The key is made here and
// forgotten: the app is told its public half for this run only.
bool announceUpdate(Platform &platform, const QString &origin, const QTemporaryDir &temp,
                    const QJsonObject &extra)
{
    static const BundleSigner::KeyPair key = BundleSigner::generateKeyPair();
    platform.config->updateSigningPublicKey = key.publicKey;
    const QString stage = temp.filePath(QStringLiteral("stage"));
    const QString app = stage + QStringLiteral("/Ostrel VPN.app");
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
    QFile plist(app + QStringLiteral("/Contents/Info.plist"));
    if (!plist.open(QIODevice::WriteOnly))
        return false;
    plist.write(
        QStringLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                       "<string>%1</string><key>CFBundleShortVersionString</key><string>2.5.0</string>"
                       "</dict></plist>\n")
            .arg(platform.config->appBundleIdentifier)
            .toUtf8());
    plist.close();
    if (!BundleSigner::sign(app, key.privatePem, platform.config->appBundleIdentifier,
                            platform.config->developerTeamIdentifier))
        return false;
    const QString image = temp.filePath(QStringLiteral("OstrelVPN-2.5.0.tar.gz"));
    if (QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-C"), stage, QStringLiteral("-czf"), image,
                                                  QStringLiteral("Ostrel VPN.app")}) != 0)
        return false;
    QJsonObject release{{"version", "2.5.0"}, {"imagePath", image}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        release.insert(it.key(), it.value());
    HttpRequest request;
    request.url = QUrl(origin + QStringLiteral("/_sandbox/release"));
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(release).toJson(QJsonDocument::Compact);
    int status = -1;
    platform.http->send(request, [&](const HttpResponse &r) { status = r.status; });
    return waitFor([&] { return status != -1; }) && status == 201;
}

void setDark(bool dark)
{
    Platform::real().defaults->setValue(QStringLiteral("AppDarkMode"), dark);
    OstrelTheme::applyAppearance();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNGs"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("origin"), QStringLiteral("Sandbox origin"), QStringLiteral("url")});
    parser.addOption({QStringLiteral("ca"), QStringLiteral("Sandbox CA"), QStringLiteral("pem")});
    parser.process(app);
    g_out = parser.value(QStringLiteral("out"));
    QDir().mkpath(g_out);

    Platform &platform = Platform::real();
    if (parser.isSet(QStringLiteral("origin")))
        platform.config->rebaseOrigin(parser.value(QStringLiteral("origin")));
    // The sandbox's own CA, for the app's requests and the SDK's alike.
    if (parser.isSet(QStringLiteral("ca"))) {
        platform.config->trustedCaFile = parser.value(QStringLiteral("ca"));
        delete std::exchange(platform.http, new QtHttpClient(platform.config->trustedCaFile));
    }

    AppContext context(platform);
    const AppDelegate::Services services = context.delegateServices();
    const auto delegate = std::make_unique<AppDelegate>(platform, services);
    delegate->applicationDidFinishLaunching();
    QWidget *window = delegate->window();

    // Signed-out pages, both appearances.
    shot(window, QStringLiteral("signin-dark"));
    setDark(false);
    shot(window, QStringLiteral("signin-light"));
    setDark(true);
    delegate->showRegister();
    shot(window, QStringLiteral("register"));
    delegate->showForgotPassword();
    shot(window, QStringLiteral("forgot-password"));
    delegate->showEmailVerificationForEmail(QStringLiteral("demo@ostrel.test"));
    shot(window, QStringLiteral("verify-email"));

    // Sign in as a user would.
    const auto signIn = [&](const QString &email, const QString &password) {
        delegate->showLogin();
        auto *login = qobject_cast<LoginViewController *>(delegate->window()->content());
        if (!login)
            return miss("the sign-in page");
        login->loadViewIfNeeded();
        QTest::keyClicks(login->emailField(), email);
        QTest::keyClicks(login->passwordField(), password);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        return reach("the shell after signing in", [&] { return delegate->shell() != nullptr; });
    };
    // The Subscription section once it shows the account's plan and the catalogue.
    const auto upgradeShot = [&](const QString &planName, const QString &name) {
        delegate->showSection(Section::Upgrade);
        auto *upgrade = delegate->shell() ? qobject_cast<UpgradeViewController *>(delegate->shell()->current()) : nullptr;
        if (!upgrade) {
            miss("the Upgrade screen");
            return;
        }
        if (reach("the plan catalogue", [&] {
                return upgrade->rowTexts().size() == 3 && upgrade->subscription() &&
                       upgrade->subscription()->planName == planName;
            }))
            shot(window, name);
    };
    signIn(QStringLiteral("demo@ostrel.test"), QStringLiteral("OstrelDemo-2026"));
    if (OstrelShellViewController *shell = delegate->shell()) {
        reach("the subscription", [&] { return services.subscriptions->cached().has_value(); }, 5000);
        shell->refreshAccount();
        // The newest service message arrives as a banner over the connect screen.
        ConnectController *connect = shell->connectScreen()->controller();
        const auto hasMessage = [&] { return connect->message().has_value(); };
        if (reach("the service message", hasMessage, 5000)) {
            shot(window, QStringLiteral("connect-message-banner"));
            connect->messageDismiss();
        }
        shot(window, QStringLiteral("shell-connect"));
        for (const Section section :
             {Section::Locations, Section::Upgrade, Section::Account, Section::Help}) {
            delegate->showSection(section);
            shot(window,
                 QStringLiteral("shell-") + OstrelShellViewController::sectionTitle(section).toLower());
        }
        // Help: an answer open, then the legal pages as sheets once their documents have loaded.
        if (auto *help = qobject_cast<HelpPaneViewController *>(shell->current())) {
            help->toggle(0);
            shot(window, QStringLiteral("help-answer-open"));
            help->toggle(0);
            const auto legalShot = [&](OstrelPolicyViewController *page, const QString &name) {
                bool loaded = false;
                help->presentPolicy(page);
                if (page->web())
                    page->web()->onLoadFinished = [&loaded](bool ok) { loaded = ok; };
                if (reach(
                        "a legal page", [&] { return loaded; }, 30000)) {
                    pump(800); // the engine paints a moment after the load
                    shot(help->sheet(), name);
                }
                if (page->web())
                    page->web()->onLoadFinished = nullptr;
                page->close();
                pump(100);
            };
            SessionManager *session = services.session;
            legalShot(OstrelPolicyViewController::terms(session), QStringLiteral("legal-terms"));
            legalShot(OstrelPolicyViewController::privacy(session), QStringLiteral("legal-privacy"));
            setDark(false);
            legalShot(OstrelPolicyViewController::terms(session), QStringLiteral("legal-terms-light"));
            shot(window, QStringLiteral("shell-help-light"));
            setDark(true);
        } else {
            miss("the Help section");
        }
        // The Account pane in both appearances, and its lower half.
        delegate->showSection(Section::Account);
        if (auto *account = qobject_cast<AccountPaneViewController *>(shell->current())) {
            setDark(false);
            shot(window, QStringLiteral("account-light"));
            setDark(true);
            // The protocol pop-up open, in both appearances.
            for (const bool dark : {true, false}) {
                setDark(dark);
                QComboBox *protocol = account->protocolPopup();
                protocol->showPopup();
                if (reach("the protocol pop-up", [protocol] { return protocol->view()->isVisible(); }, 3000))
                    popupShot(window, protocol->view()->window(),
                              dark ? QStringLiteral("account-protocol-popup")
                                   : QStringLiteral("account-protocol-popup-light"));
                protocol->hidePopup();
            }
            setDark(true);
            // The status menu, as a menu of the app's own.
            if (QMenu *menu = delegate->statusMenu() ? delegate->statusMenu()->menu() : nullptr) {
                menu->popup(window->mapToGlobal(QPoint(420, 140)));
                if (reach("the status menu", [menu] { return menu->isVisible(); }, 3000)) {
                    for (QAction *action : menu->actions())
                        if (action->isEnabled() && !action->isSeparator()) {
                            menu->setActiveAction(action);
                            break;
                        }
                    popupShot(window, menu, QStringLiteral("status-menu"));
                }
                menu->hide();
            } else {
                miss("the status menu");
            }
            QScrollBar *scroller = account->scrollArea()->verticalScrollBar();
            scroller->setValue(scroller->maximum());
            shot(window, QStringLiteral("account-bottom"));
            scroller->setValue(0);
        } else {
            miss("the Account pane");
        }
        delegate->showSection(Section::Connect);
        setDark(false);
        shot(window, QStringLiteral("shell-connect-light"));
        setDark(true);

        VPNManager *vpn = services.vpn;
        SimulatedEngine *engine = delegate->atomManager() ? delegate->atomManager()->simulatedEngine() : nullptr;
        if (engine)
            engine->setDialTimeMs(1500);
        else
            miss("the simulated VPN engine");
        reach("the country list", [&] { return !connect->countries().isEmpty(); });

        // The first connection: the permission primer comes first.
        connect->powerTapped();
        QWidget *primer = nullptr;
        reach("the permission primer", [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->inherits("QDialog") && w->findChild<OstrelVpnPermissionViewController *>())
                    primer = w;
            return primer != nullptr;
        }, 3000);
        if (primer) {
            shot(primer, QStringLiteral("permission-primer"));
            primer->findChild<OstrelVpnPermissionViewController *>()->continueTapped();
        }
        reach("connecting", [&] { return vpn->getCurrentStatus() == VPNManager::Connecting; }, 5000);
        pump(400);
        shot(window, QStringLiteral("connect-connecting"));
        reach("connected", [&] { return vpn->getCurrentStatus() == VPNManager::Connected && !connect->tunnelIp().isEmpty(); });
        pump(1500);
        shot(window, QStringLiteral("connect-connected"));
        setDark(false);
        shot(window, QStringLiteral("connect-connected-light"));
        setDark(true);
        vpn->disconnect();
        reach("disconnected", [&] { return vpn->getCurrentStatus() == VPNManager::Disconnected; });

        // Locations: browsing, searching, and a country opened by its chevron.
        delegate->showSection(Section::Locations);
        if (auto *pane = qobject_cast<LocationsPaneViewController *>(shell->current())) {
            reach("the locations list", [&] { return pane->sorted().has_value(); }, 5000);
            shot(window, QStringLiteral("locations-browse"));
            QTest::keyClicks(pane->search(), QStringLiteral("sao"));
            shot(window, QStringLiteral("locations-search"));
            pane->search()->clear();
            pump(100);
            for (OstrelLocationRowView *row : pane->findChildren<OstrelLocationRowView *>()) {
                if (row->isVisible() && row->row().kind == OstrelLocationRow::Country &&
                    row->title()->text() == QLatin1String("United States")) {
                    QWidget *viewport = pane->table()->viewport();
                    QTest::mouseClick(viewport, Qt::LeftButton, {},
                                      row->mapTo(viewport, QPoint(row->width() - 20, row->height() / 2)));
                    break;
                }
            }
            shot(window, QStringLiteral("locations-open-country"));
        } else {
            miss("the locations pane");
        }
        delegate->showSection(Section::Connect);

        // A refused dial.
        if (engine) {
            engine->refuseNextDial();
            connect->powerTapped();
            reach("a failed connection", [&] { return connect->failed(); }, 8000);
            pump(300);
            shot(window, QStringLiteral("connect-failed"));

            // The kill switch holding traffic: between a drop and the redial, then after a
            // failed redial.
            platform.defaults->setValue(SettingsKeys::KillSwitch, true);
            connect->powerTapped();
            reach("connected with the kill switch", [&] { return vpn->getCurrentStatus() == VPNManager::Connected; });
            engine->refuseNextDial();
            engine->dropTunnel();
            if (reach(
                    "traffic blocked",
                    [&] { return connect->renderState() == ConnectRules::RenderState::Blocked; }, 3000))
                shot(window, QStringLiteral("connect-blocked"));
            reach("a failed redial", [&] { return connect->failed() && vpn->isKillSwitchBlocking(); }, 10000);
            pump(300);
            shot(window, QStringLiteral("connect-failed-blocked"));
            vpn->releaseKillSwitch();
            reach("the kill switch lifted", [&] { return !vpn->isKillSwitchBlocking(); }, 3000);
        }
    }
    // The Subscription section for a trial, a paid and a reseller account.
    if (delegate->shell())
        upgradeShot(QStringLiteral("Free Trial"), QStringLiteral("upgrade-trial"));
    // The account sheets, over the Account section.
    if (delegate->shell()) {
        delegate->showSection(Section::Account);
        SessionManager *session = services.session;
        auto *profile = new EditProfileViewController(session, {});
        sheetShot(window, profile, QStringLiteral("sheet-edit-profile"),
                  [profile] { return profile->country()->currentText() == QLatin1String("Germany"); });
        auto *password = new ChangePasswordViewController(session);
        password->loadViewIfNeeded();
        QTest::keyClicks(password->updatedField(), QStringLiteral("Ostrel-2026"));
        sheetShot(window, password, QStringLiteral("sheet-change-password"));
        auto *devices = new ActiveSessionsViewController(session);
        sheetShot(window, devices, QStringLiteral("sheet-devices"),
                  [devices] { return devices->rows().size() >= 4; });
        sheetShot(window, new LinkTVViewController(session), QStringLiteral("sheet-link-tv"));
        sheetShot(window, new InviteFriendsViewController(session), QStringLiteral("sheet-invite-friends"));
        auto *deletion = new DeleteAccountViewController(session, {});
        deletion->loadViewIfNeeded();
        deletion->reason()->setCurrentIndex(8);
        sheetShot(window, deletion, QStringLiteral("sheet-delete-account"));
    }
    delegate->signOut();
    if (signIn(QStringLiteral("paid@ostrel.test"), QStringLiteral("OstrelPaid-2026")))
        upgradeShot(QStringLiteral("1 Year"), QStringLiteral("upgrade-paid"));
    delegate->signOut();
    if (signIn(QStringLiteral("reseller@ostrel.test"), QStringLiteral("OstrelResell-2026")))
        upgradeShot(QStringLiteral("6 Months"), QStringLiteral("upgrade-reseller"));

    // The update prompt, optional and then mandatory, over the signed-in shell.
    QTemporaryDir updateTemp;
    const QString origin = parser.value(QStringLiteral("origin"));
    const auto updateShot = [&](const QJsonObject &extra, const QString &name) {
        if (!announceUpdate(platform, origin, updateTemp, extra)) {
            miss("the sandbox's release feed");
            return;
        }
        QString message;
        services.updater->checkNow([&](const QString &m) { message = m; });
        if (!reach(
                "a ready update", [&] { return !message.isEmpty(); }, 30000) ||
            message != QLatin1String("Update ready")) {
            std::fprintf(stderr, "tour: the update check said \"%s\"\n", qPrintable(message));
            miss("the update prompt");
            return;
        }
        QMessageBox *box = nullptr;
        const auto findBox = [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        };
        if (!reach("the update prompt", findBox, 3000))
            return;
        shot(box, name);
        // Never install from the tour: "Later" where there is one, else just close the sheet.
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Later"))
                b->click();
        if (box->isVisible())
            box->reject();
        pump(100);
    };
    if (delegate->shell()) {
        updateShot(QJsonObject{{"notes", "Faster connects on busy Wi-Fi.\nA clearer map at night."}},
                   QStringLiteral("update-ready"));
        updateShot(QJsonObject{{"minSupportedVersion", "2.5.0"}}, QStringLiteral("update-required"));
    }

    delegate->applicationWillTerminate();
    if (g_missed)
        std::fprintf(stderr, "tour: %d screen(s) not reached, %d picture(s) taken\n", g_missed, g_shot);
    return g_missed ? 1 : 0;
}
