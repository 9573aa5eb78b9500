// The page controllers on their own, without a widget: the order of their signals, which the
// pages rely on to set their buttons, and what they leave in the session store.
#include "pages/logincontroller.h"
#include "session/sessionmanager.h"
#include "support/fakeplatform.h"

#include <QTest>

namespace {
const QString kLogin = QStringLiteral("/api/auth/login");

QJsonObject verifiedUser()
{
    return QJsonObject{{"id", "u1"}, {"email", "ada@example.com"}, {"emailVerified", true}};
}

// Every signal of a controller, in order, as "name" or "name:argument".
struct LoginEvents
{
    explicit LoginEvents(LoginController *c)
    {
        QObject::connect(c, &LoginController::started, [this] { list << "started"; });
        QObject::connect(c, &LoginController::failed, [this](const QString &m) { list << "failed:" + m; });
        QObject::connect(c, &LoginController::signedIn, [this] { list << "signedIn"; });
    }
    QStringList list;
};
} // namespace

class TestPageControllers : public QObject
{
    Q_OBJECT
private slots:
    void signInEvents_data();
    void signInEvents();
    void signInAnswerAfterTheControllerIsGoneStoresNothing();
};

void TestPageControllers::signInEvents_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<HttpResponse>("answer");
    QTest::addColumn<int>("taps"); // signIn calls before the answer arrives
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("stored");

    const HttpResponse ok = FakeHttp::json(200, {{"accessToken", "a"}, {"user", verifiedUser()}});
    QTest::newRow("refused locally: never started")
        << "ada@example" << ok << 1 << QStringList{"failed:That email address doesn't look right."} << false;
    QTest::newRow("refused by the backend") << "ada@example.com" << FakeHttp::json(401, {{"message", "No."}})
                                            << 1 << QStringList{"started", "failed:No."} << false;
    QTest::newRow("unverified: a token but no session")
        << "ada@example.com"
        << FakeHttp::json(200, {{"accessToken", "a"}, {"requiresEmailVerification", true}}) << 1
        << QStringList{"started", "failed:Verify your email first. Check your inbox for the code."} << false;
    QTest::newRow("signed in") << " ada@example.com " << ok << 1 << QStringList{"started", "signedIn"}
                               << true;
    QTest::newRow("taps while busy are ignored")
        << "ada@example.com" << ok << 3 << QStringList{"started", "signedIn"} << true;
}

void TestPageControllers::signInEvents()
{
    QFETCH(QString, email);
    QFETCH(HttpResponse, answer);
    QFETCH(int, taps);
    QFETCH(QStringList, events);
    QFETCH(bool, stored);

    FakePlatform fake;
    SessionManager session(fake.platform);
    fake.http.hold("POST", kLogin);
    LoginController controller(&session);
    LoginEvents seen(&controller);
    for (int i = 0; i < taps; ++i)
        controller.signIn(email, "Secret-pass-1");
    QCOMPARE(controller.isBusy(), events.first() == "started");
    QCOMPARE(fake.http.count("POST", kLogin), events.first() == "started" ? 1 : 0);
    if (controller.isBusy())
        QVERIFY(fake.http.release(answer, kLogin));
    fake.settle();

    QCOMPARE(seen.list, events);
    QVERIFY(!controller.isBusy());
    QCOMPARE(session.getLoginStatus(), stored);
    QCOMPARE(session.getRememberedPasswordForEmail("ada@example.com").isEmpty(), !stored);
}

void TestPageControllers::signInAnswerAfterTheControllerIsGoneStoresNothing()
{
    FakePlatform fake;
    SessionManager session(fake.platform);
    fake.http.hold("POST", kLogin);
    auto *controller = new LoginController(&session);
    controller->signIn("ada@example.com", "Secret-pass-1");
    delete controller; // the page closed while the request ran
    QVERIFY(fake.http.release(FakeHttp::json(200, {{"accessToken", "a"}, {"user", verifiedUser()}}), kLogin));
    fake.settle();

    QVERIFY(!session.getLoginStatus());
    QVERIFY(session.getRememberedPasswordForEmail("ada@example.com").isEmpty());
    QCOMPARE(fake.http.count("GET", "/api/auth/me"), 0);
}

QTEST_GUILESS_MAIN(TestPageControllers)
#include "tst_pagecontrollers.moc"
