// Renders every signed-out page in both appearances to <build>/pages-render/ for a person to
// look at, and checks what a picture can show: the page's size and its background following the
// appearance.
#include "pages/emailverificationviewcontroller.h"
#include "pages/forgotpasswordviewcontroller.h"
#include "pages/loginviewcontroller.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "pagefixture.h"
#include "pages/registerviewcontroller.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <memory>

class TestPageRender : public QObject
{
    Q_OBJECT
private slots:
    void render_data();
    void render();
};

void TestPageRender::render_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    for (const char *name : {"login", "login-error", "register", "register-filled", "verify", "verify-busy",
                             "forgot", "forgot-sent", "policy"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 dark").arg(name))) << QString(name) << true;
        QTest::newRow(qPrintable(QStringLiteral("%1 light").arg(name))) << QString(name) << false;
    }
}

void TestPageRender::render()
{
    QFETCH(QString, name);
    QFETCH(bool, dark);
    PageFixture f(dark);
    std::unique_ptr<OstrelPageViewController> page;
    if (name.startsWith("login")) {
        auto *login = new LoginViewController(&f.session);
        page.reset(login);
        if (name == "login-error") {
            f.fake.http.on("POST", "/api/auth/login",
                           FakeHttp::json(401, {{"message", "That password isn't right."}}));
            login->loadViewIfNeeded();
            login->emailField()->setText("ada@example.com");
            login->passwordField()->setText("not-it");
            login->signInTapped();
            f.fake.settle();
        }
    } else if (name.startsWith("register")) {
        auto *reg = new RegisterViewController(&f.session);
        page.reset(reg);
        if (name == "register-filled") {
            reg->loadViewIfNeeded();
            reg->usernameField()->setText("ada");
            reg->emailField()->setText("ada@example.com");
            reg->passwordField()->setText("Lovelace-1815");
            reg->confirmField()->setText("Lovelace");
            reg->signUpTapped();
        }
    } else if (name.startsWith("verify")) {
        auto *verify = new EmailVerificationViewController(&f.session);
        verify->setEmail("ada@example.com");
        page.reset(verify);
        if (name == "verify-busy") {
            f.fake.http.hold("POST", "/api/auth/verify-otp-mobile");
            verify->loadViewIfNeeded();
            QTest::keyClicks(verify->codeField(), "482913");
        }
    } else if (name.startsWith("forgot")) {
        auto *forgot = new ForgotPasswordViewController(&f.session);
        page.reset(forgot);
        if (name == "forgot-sent") {
            f.fake.http.on("POST", "/api/auth/forgot-password", FakeHttp::text(204, ""));
            forgot->loadViewIfNeeded();
            forgot->emailField()->setText("ada@example.com");
            forgot->sendTapped();
            f.fake.settle();
            f.fake.time.advance(3000);
        }
    } else {
        page.reset(OstrelPolicyViewController::terms(&f.session));
        page->setAvailableArea(QSize(1040, 680));
    }
    if (page->showsLogo())
        page->setAvailableArea(QSize(1440, 900));
    QVERIFY(showSettled(*page));

    const QImage image = page->grab().toImage();
    QCOMPARE(image.size() / image.devicePixelRatio(), page->sizeHint());
    // A legal page's web view fills its lower part; the page's own background shows above it.
    const int y = page->inherits("OstrelPolicyViewController") ? 3 : image.height() - 3;
    QCOMPARE(image.pixelColor(2, y).rgb(), OstrelTheme::screen().resolved(dark).rgb());

    const QString dir = QString::fromLocal8Bit(qgetenv("OSTREL_BINARY_DIR")) + "/pages-render";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(image.save(QStringLiteral("%1/%2-%3.png").arg(dir, name, dark ? "dark" : "light")));
}

QTEST_MAIN(TestPageRender)
#include "tst_pagerender.moc"
