// ostrel-sandbox as a real process over HTTPS, through SandboxProcess.

#include "support/sandboxprocess.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// The tests sign in with this account without registering it first, so it has to exist in a
// sandbox that has just started.
const QString demoEmail = QStringLiteral("demo@ostrel.test");
const QString demoPassword = QStringLiteral("OstrelDemo-2026");

QList<QPair<QByteArray, QByteArray>> bearer(const QString &token)
{
    return {{"Authorization", "Bearer " + token.toLatin1()}};
}
// The key travels in a header of its own, apart from the bearer token, so a request can carry
// either, both or neither. The random-input test below mixes them that way.
QList<QPair<QByteArray, QByteArray>> sdkKey()
{
    return {{"X-Atom-Secret-Key", SandboxProcess::sdkSecretKey()}};
}

// Writes raw bytes over TLS and collects what comes back until the server closes the connection
// or the bound runs out. closed tells which.
struct RawExchange
{
    QByteArray answer;
    // Stays false when the handshake fails and when the time bound runs out, so a test that
    // requires it to be true fails in both cases.
    bool closed = false;
};
// Works below HTTP, so a test can send requests that an HTTP client would refuse to build. It
// blocks the caller in a local event loop until the server disconnects or boundMs passes. Sending
// no bytes is allowed and gives a connection that stays silent after the handshake.
RawExchange exchange(SandboxProcess &sandbox, const QByteArray &bytes, int boundMs = 10000)
{
    RawExchange result;
    QSslSocket socket;
    socket.setSslConfiguration(sandbox.sslConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), sandbox.port());
    if (!socket.waitForEncrypted(5000))
        return result;
    socket.write(bytes);
    QEventLoop loop;
    // The loop is the context object of both connections and is declared after the socket. It is
    // therefore destroyed first and takes the connections with it, so the socket closing in its
    // own destructor no longer reaches these lambdas.
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] { result.answer += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, [&] {
        // The last bytes can arrive together with the close, so the buffer is drained once more
        // before the loop ends.
        result.answer += socket.readAll();
        result.closed = true;
        loop.quit();
    });
    // If the server keeps the connection open, this ends the wait and leaves closed at false. A
    // server that closes earlier ends the loop first, and the timer then dies with the loop.
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    // The server may have hung up before the handlers above were connected. The disconnected
    // signal would then not come again and the loop would run for the whole bound, so that case is
    // recorded directly.
    if (socket.state() == QAbstractSocket::ConnectedState)
        loop.exec();
    else
        result.closed = true;
    return result;
}

} // namespace

// Each test talks to a sandbox process that init() starts and cleanup() destroys, so no test sees
// accounts, mails, faults or log entries left by another. Most requests go through the helpers of
// SandboxProcess, which also reach into the server to expire tokens, add faults or read the
// outbox. Tests of framing and broken input open TLS sockets themselves. Those that need start
// options or a restart on the same folder create further processes next to the common one.
class TestSandboxIntegration : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SandboxProcess> m_sandbox;

private slots:
    // Qt Test calls this before each test function and again for each data row. Later checks rely
    // on the fresh start: exactly one mail in the outbox, exactly four log entries. If the start
    // fails, the test body is skipped.
    void init()
    {
        m_sandbox = std::make_unique<SandboxProcess>();
        QVERIFY2(m_sandbox->start(), qPrintable(m_sandbox->errorString()));
    }
    // Runs after a failed test as well, so the process of one test does not live on into the next.
    void cleanup() { m_sandbox.reset(); }

    // The two trusted rows show that the certificate is valid for the IP address and for the host
    // name. The third connects to the same server without its CA and has to fail.
    void handshakeNeedsTheSandboxCa_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<bool>("ok");
        QTest::newRow("127.0.0.1 trusted") << "127.0.0.1" << true << true;
        QTest::newRow("localhost trusted") << "localhost" << true << true;
        QTest::newRow("system store only") << "127.0.0.1" << false << false;
    }
    void handshakeNeedsTheSandboxCa()
    {
        QFETCH(QString, host);
        QFETCH(bool, trustCa);
        QFETCH(bool, ok);
        QVERIFY(QFile::exists(m_sandbox->caPemPath()));
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("https://%1:%2/ip").arg(host).arg(m_sandbox->port())));
        // The configuration belongs to this one request, so trusting the sandbox CA here does not
        // change the default that the last row relies on.
        request.setSslConfiguration(trustCa ? m_sandbox->sslConfiguration()
                                            : QSslConfiguration::defaultConfiguration());
        QNetworkReply *reply = network.get(request);
        QList<QSslError> sslErrors;
        // The errors are recorded but not ignored. Without a call to ignoreSslErrors() the request
        // fails, which is what the untrusted row expects.
        connect(reply, &QNetworkReply::sslErrors, this,
                [&sslErrors](const QList<QSslError> &e) { sslErrors = e; });
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // Tells a finished reply from a loop that the timer ended. An unfinished reply still
        // reports NoError, so without this check a hanging server would pass for a success in the
        // next line.
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error() == QNetworkReply::NoError, ok);
        // An error alone would also come from a refused connection. The recorded TLS errors show
        // that it was the certificate that stopped the request.
        if (ok)
            QCOMPARE(reply->readAll(), QByteArray("192.0.2.44"));
        else
            QVERIFY(!sslErrors.isEmpty());
        // The loop has returned, so no signal of the reply is still being delivered and it can go
        // at once. When a check above fails and returns early, the network manager deletes the
        // reply as its child.
        delete reply;
    }

    // Follows one session through its life, and the order matters: the access token is used while
    // valid, then expired, then replaced with the refresh token from the same sign-in.
    void signInProfileRefreshAndExpiry()
    {
        const QJsonObject session = m_sandbox->login(demoEmail, demoPassword);
        const QString access = session.value("accessToken").toString();
        const QString refresh = session.value("refreshToken").toString();
        QVERIFY(!access.isEmpty() && !refresh.isEmpty());
        // This is the lifetime the server uses when nothing is set. The end of the test changes it
        // and expects the new number.
        QCOMPARE(session.value("expiresIn").toInt(), 3600);
        QCOMPARE(session.value("user").toObject().value("username").toString(), QStringLiteral("demo"));

        const auto me = m_sandbox->get("/api/auth/me", bearer(access));
        QCOMPARE(me.status, 200);
        const QJsonObject data = me.json().value("data").toObject();
        QCOMPARE(data.value("name").toString(), QStringLiteral("Alex Demo"));
        QCOMPARE(data.value("country").toString(), QStringLiteral("DE"));
        QCOMPARE(data.value("vpnCredentials").toObject().value("username").toString(),
                 QStringLiteral("ostrel_demo"));

        // Expires the access token without waiting an hour. The refresh token has to outlast this
        // call, because the next step depends on it.
        QVERIFY(m_sandbox->expireTokens());
        const auto expired = m_sandbox->get("/api/subscription/current", bearer(access));
        QCOMPARE(expired.status, 401);
        QVERIFY(!expired.json().value("message").toString().isEmpty());

        const auto rotated = m_sandbox->post("/api/auth/refresh-token", {{"refreshToken", refresh}});
        QCOMPARE(rotated.status, 200);
        const QString access2 = rotated.json().value("accessToken").toString();
        // A refresh replaces both tokens. Comparing with the old values catches a server that
        // merely hands the same session back.
        QVERIFY(!access2.isEmpty() && access2 != access);
        QVERIFY(rotated.json().value("refreshToken").toString() != refresh);
        QCOMPARE(m_sandbox->get("/api/subscription/current", bearer(access2)).status, 200);
        // A refresh token is good for one use only.
        QCOMPARE(m_sandbox->post("/api/auth/refresh-token", {{"refreshToken", refresh}}).status, 401);

        const auto wrong =
            m_sandbox->post("/api/auth/login", {{"email", demoEmail}, {"password", "Not-The-One-1"}});
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.json().value("message").toString().isEmpty());
        // The new lifetime has to show in the next sign-in: 42 seconds in place of the 3600 seen
        // above.
        QVERIFY(m_sandbox->setAccessTokenLifetime(42));
        QCOMPARE(m_sandbox->login(demoEmail, demoPassword).value("expiresIn").toInt(), 42);
    }

    // A new account gets its first token by proving its e-mail address. Registration and sign-in
    // both withhold tokens until the code has been accepted, after which the same password signs
    // in normally.
    void registerVerifyAndSignIn()
    {
        const QString email = QStringLiteral("casey@example.com");
        const auto created = m_sandbox->post("/api/auth/register-mobile", {{"username", "casey"},
                                                                           {"email", email},
                                                                           {"password", "Brand-New-Pass-9"},
                                                                           {"subscriptionType", "trial"}});
        QCOMPARE(created.status, 201);
        // Both spellings are checked, so a token under either name fails the test.
        QVERIFY(!created.json().contains("accessToken") && !created.json().contains("token"));
        // The password is right, yet the answer carries this flag in place of a session.
        QCOMPARE(m_sandbox->login(email, "Brand-New-Pass-9").value("requiresEmailVerification").toBool(),
                 true);

        // The app asks for another code at once: too soon.
        const auto resend =
            m_sandbox->post("/api/auth/send-otp", {{"email", email}, {"purpose", "email_verification"}});
        // Registration has already sent a code and so started the waiting time. That is why even
        // the first explicit request for another one is refused.
        QCOMPARE(resend.status, 429);
        // The server runs on real time here, so a second or more may have passed and the exact
        // number is not fixed. A missing or unreadable header converts to 0 and fails the lower
        // bound.
        const int retryAfter = resend.header("Retry-After").toInt();
        QVERIFY2(retryAfter > 0 && retryAfter <= 60, resend.header("Retry-After").constData());

        // Read after the refused resend: the refusal must not have replaced or cancelled the code
        // sent at registration, since that one is used next.
        const QString code = m_sandbox->latestCode(email);
        QCOMPARE(code.size(), 6);
        const auto verified =
            m_sandbox->post("/api/auth/verify-otp-mobile",
                            {{"email", email}, {"otp", code}, {"purpose", "email_verification"}});
        QCOMPARE(verified.status, 200);
        const QString access = verified.json().value("accessToken").toString();
        QVERIFY(!access.isEmpty());
        // The trial comes from the subscriptionType given at registration, so the choice has to be
        // kept through verification.
        const auto sub = m_sandbox->get("/api/subscription/current", bearer(access));
        QCOMPARE(
            sub.json().value("data").toObject().value("subscription").toObject().value("isTrial").toBool(),
            true);
        QVERIFY(!m_sandbox->login(email, "Brand-New-Pass-9").value("accessToken").toString().isEmpty());

        // The e-mail address is new and the username differs from the first one by a capital
        // letter alone, so the refusal shows that usernames are compared without regard to case.
        const auto again = m_sandbox->post(
            "/api/auth/register-mobile",
            {{"username", "Casey"}, {"email", "other@example.com"}, {"password", "Brand-New-Pass-9"}});
        QCOMPARE(again.status, 422);
        QVERIFY(!again.json().value("errors").toArray().isEmpty());
        QVERIFY(!again.json().value("message").toString().isEmpty());
    }

    void forgotPasswordIsRateLimited()
    {
        QCOMPARE(m_sandbox->post("/api/auth/forgot-password", {{"email", demoEmail}}).status, 200);
        const auto second = m_sandbox->post("/api/auth/forgot-password", {{"email", demoEmail}});
        QCOMPARE(second.status, 429);
        QVERIFY(second.header("Retry-After").toInt() > 0);
        const QJsonArray mails = m_sandbox->outbox();
        // The refused second request must not have sent anything, so the outbox holds just the
        // mail of the first.
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails[0].toObject().value("subject").toString(),
                 QStringLiteral("Reset your Ostrel password"));
    }

    // Each row breaks the body in a different way: cut off, the wrong top-level type, empty, not
    // valid UTF-8, the wrong member type, or not JSON at all. The row with a number as e-mail is
    // valid JSON and still counts as malformed, so it gets 400 like the rest.
    void malformedJsonIsRejected_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("login truncated")
            << "/api/auth/login" << QByteArray("{\"email\":\"demo@ostrel.test\",");
        QTest::newRow("register not an object") << "/api/auth/register-mobile" << QByteArray("[1,2,3]");
        QTest::newRow("verify empty") << "/api/auth/verify-otp-mobile" << QByteArray();
        QTest::newRow("refresh garbage") << "/api/auth/refresh-token" << QByteArray("\xff\xfe{{");
        QTest::newRow("forgot wrong types") << "/api/auth/forgot-password" << QByteArray("{\"email\":12}");
        QTest::newRow("sdk session text") << "/sdk/v1/sessions" << QByteArray("country=DE");
    }
    void malformedJsonIsRejected()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // Uses request() because post() takes a JSON object and could not send these bytes. The
        // SDK key goes along on each row; without it the session row would stop at 401 before its
        // body was looked at.
        const auto r = m_sandbox->request("POST", path, body, sdkKey());
        QCOMPARE(r.status, 400);
        QVERIFY(!r.json().value("message").toString().isEmpty());
    }

    // The address that /ip reports stands in for the caller's public address. It has to change
    // when a VPN session opens and go back when the session is deleted.
    void sdkSessionSwitchesTheEchoedAddress()
    {
        const auto inventory = m_sandbox->get("/sdk/v1/inventory", sdkKey());
        QCOMPARE(inventory.status, 200);
        const QJsonArray countries = inventory.json().value("countries").toArray();
        // A range leaves room for the country list to change a little without breaking this test.
        QVERIFY(countries.size() >= 40 && countries.size() <= 60);
        QCOMPARE(inventory.json().value("recommended").toObject().value("city").toString(),
                 QStringLiteral("Frankfurt"));
        QCOMPARE(m_sandbox->get("/sdk/v1/inventory").status, 401);

        QCOMPARE(m_sandbox->get("/ip").body, QByteArray("192.0.2.44"));
        // An empty city asks for the country as a whole and leaves the choice of city to the
        // server.
        const auto session = m_sandbox->post("/sdk/v1/sessions",
                                             {{"username", "ostrel_demo"},
                                              {"password", "Sandbox-Vpn-Demo-2026"},
                                              {"country", "NL"},
                                              {"city", ""},
                                              {"protocol", "IKEV"}},
                                             sdkKey());
        QCOMPARE(session.status, 200);
        const QString ip = session.json().value("serverIp").toString();
        // These two prefixes, like the 192.0.2 one of the home address, are reserved for
        // documentation, so an address in an answer cannot belong to a real host.
        QVERIFY(ip.startsWith("198.51.100.") || ip.startsWith("203.0.113."));
        QVERIFY(!session.json().value("serverName").toString().isEmpty());
        QCOMPARE(m_sandbox->get("/ip").body, ip.toLatin1());
        const QString id = session.json().value("sessionId").toString();
        QCOMPARE(m_sandbox->request("DELETE", "/sdk/v1/sessions/" + id, {}, sdkKey()).status, 204);
        QCOMPARE(m_sandbox->get("/ip").body, QByteArray("192.0.2.44"));
    }

    void scriptedFaultsAndAHungUpClient()
    {
        SandboxProcess::Fault fault;
        fault.method = "GET";
        fault.path = "/api/subscription/current";
        fault.status = 503;
        fault.body = QJsonObject{{"message", "Maintenance"}};
        fault.headers = {{"Retry-After", "5"}};
        QVERIFY(m_sandbox->addFault(fault));
        // No token is sent, yet the answer is 503 and not 401: the fault takes effect before the
        // sign-in check. No count was set, and the repeated request below shows that the fault
        // then covers a single answer.
        const auto faulted = m_sandbox->get("/api/subscription/current");
        QCOMPARE(faulted.status, 503);
        QCOMPARE(faulted.header("Retry-After"), QByteArray("5"));
        QCOMPARE(faulted.json().value("message").toString(), QStringLiteral("Maintenance"));
        QCOMPARE(m_sandbox->get("/api/subscription/current").status, 401); // back to normal: no token

        // The client gives up while a slow answer is pending; the server carries on.
        SandboxProcess::Fault slow;
        slow.method = "GET";
        slow.path = "/ip";
        slow.delayMs = 1500;
        QVERIFY(m_sandbox->addFault(slow));
        // The last argument is the client's time limit in milliseconds. It is far below the 1500
        // of the fault, so the client leaves first and reports status 0, meaning no answer.
        const auto abandoned = m_sandbox->request("GET", "/ip", {}, {}, 200);
        QCOMPARE(abandoned.status, 0);
        QCOMPARE(m_sandbox->get("/ip").status, 200);

        const QJsonArray log = m_sandbox->requestLog();
        // The four are the faulted request, the one without a token, the abandoned one and the
        // last /ip. Calls that add faults or read the log are not counted, and a request is logged
        // even if its client has gone.
        QCOMPARE(log.size(), 4);
        QCOMPARE(log[0].toObject().value("status").toInt(), 503);
        QVERIFY(m_sandbox->clearRequestLog());
        QCOMPARE(m_sandbox->requestLog().size(), 0);
    }

    // Sends syntactically valid HTTP with random methods, paths, headers and bodies. The server
    // may refuse any of it, but it has to answer each request and stay up.
    void randomBadInputNeverBreaksTheServer()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        // The whole run follows from this number, so a failure can be repeated by seeding rng with
        // the printed value.
        qInfo("seed %u", seed);
        QRandomGenerator rng(seed);
        const QList<QByteArray> methods{"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
        const QStringList paths{"/api/auth/login",
                                "/api/auth/refresh-token",
                                "/api/auth/me",
                                "/api/auth/profile",
                                "/api/subscription/current",
                                "/api/auth/register-mobile",
                                "/api/auth/send-otp",
                                "/api/auth/verify-otp-mobile",
                                "/api/auth/forgot-password",
                                "/sdk/v1/inventory",
                                "/sdk/v1/sessions",
                                "/sdk/v1/sessions/%00x",
                                "/ip",
                                "/api/%2e%2e/etc",
                                "/"};
        // Pieces of JSON that seldom join into a valid document. Among them are a number too large
        // for a double, an escaped NUL, an invalid UTF-8 pair and 600 opening brackets to test
        // deep nesting.
        const QList<QByteArray> fragments{"{",
                                          "}",
                                          "[",
                                          "]",
                                          "\"email\":",
                                          "\"password\":",
                                          "\"otp\":",
                                          "null",
                                          "1e999",
                                          "\"\\u0000\"",
                                          "true",
                                          ",",
                                          "\"country\":",
                                          "\"refreshToken\":",
                                          "\xc3\x28",
                                          QByteArray(600, '['),
                                          "\"demo@ostrel.test\"",
                                          "-0",
                                          "{\"name\":{}}"};
        for (int i = 0; i < 150; ++i) {
            QByteArray body;
            // Gives 0 to 11 pieces, so empty bodies are covered as well.
            const int parts = rng.bounded(12);
            for (int p = 0; p < parts; ++p)
                body += fragments[rng.bounded(fragments.size())];
            QList<QPair<QByteArray, QByteArray>> headers;
            // The two draws are independent: about one request in three carries a made-up token,
            // one in three the real SDK key, and one in nine both.
            if (rng.bounded(3) == 0)
                headers += bearer(QString::number(rng.generate64(), 36));
            if (rng.bounded(3) == 0)
                headers += sdkKey();
            const QByteArray method = methods[rng.bounded(methods.size())];
            const QString path = paths[rng.bounded(paths.size())];
            const auto r = m_sandbox->request(method, path, body, headers);
            // Any refusal in the 400 range is fine. A 5xx means the input upset the server, and
            // status 0 means that no answer came back, so both fail.
            QVERIFY2(r.status >= 200 && r.status < 500,
                     qPrintable(QStringLiteral("%1 %2 %3 -> %4 %5")
                                    .arg(QString::fromLatin1(method), path,
                                         QString::fromLatin1(body.left(80).toPercentEncoding()))
                                    .arg(r.status)
                                    .arg(r.error)));
        }
        QVERIFY(m_sandbox->isRunning());
        QCOMPARE(m_sandbox->get("/ip").status, 200);
    }

    void brokenHttpOverTlsNeverBreaksTheServer()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator rng(seed);
        // The fixed cases are a body shorter than announced, a chunk size that is not a number, an
        // overlong request line, an overlong header, an unknown method and bare blank lines.
        QList<QByteArray> payloads{
            "GET /ip HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\nshort",
            "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            "GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\n\r\n",
            "GET /ip HTTP/1.1\r\nX: " + QByteArray(70000, 'b') + "\r\n\r\n",
            "BREW /ip HTTP/1.1\r\nHost: x\r\n\r\n",
            "\r\n\r\n\r\n",
        };
        for (int i = 0; i < 12; ++i) {
            // The upper bound is exclusive, so the length is 1 to 2047. The bytes start
            // uninitialised because the loop below sets every one of them.
            QByteArray noise(rng.bounded(1, 2048), Qt::Uninitialized);
            for (char &c : noise)
                c = char(rng.bounded(256));
            payloads << noise;
        }
        for (const QByteArray &payload : payloads) {
            QSslSocket socket;
            socket.setSslConfiguration(m_sandbox->sslConfiguration());
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_sandbox->port());
            // A fresh connection per payload keeps leftovers of one from changing the next. The
            // handshake also shows that the server outlived the payload before.
            QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
            socket.write(payload);
            // write() just fills a buffer that abort() would discard, so the bytes have to be
            // pushed out first.
            socket.waitForBytesWritten(2000);
            socket.waitForReadyRead(50); // an answer, a hang-up or nothing: all fine
            socket.abort();
        }
        QVERIFY(m_sandbox->isRunning());
        QCOMPARE(m_sandbox->get("/ip").status, 200);
    }

    void connectionFraming_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<int>("answers");
        // Refused from the head alone: the 100 MB are never sent, and the answer still comes.
        QTest::newRow("huge Content-Length") << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\n"
                                                           "Content-Length: 104857600\r\n\r\n{")
                                             << QByteArray("HTTP/1.1 413 ") << 1;
        // The chunk size is hexadecimal: 200000 is 2097152 bytes, of which 4096 are sent. The 413
        // therefore has to come before the chunk is complete.
        QTest::newRow("chunked past the limit")
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "200000\r\n") +
                   QByteArray(4096, 'a')
            << QByteArray("HTTP/1.1 413 ") << 1;
        QTest::newRow("Connection: close")
            << QByteArray("GET /ip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200 ") << 1;
        // No Connection header is needed here, because an HTTP/1.0 connection closes after its
        // answer by default.
        QTest::newRow("HTTP/1.0") << QByteArray("GET /ip HTTP/1.0\r\n\r\n") << QByteArray("HTTP/1.1 200 ")
                                  << 1;
        // Both requests go out in one write. The first leaves the connection open, as HTTP/1.1
        // does by default, so the second must still be read and answered before the close.
        QTest::newRow("two requests, the second closing")
            << QByteArray("GET /ip HTTP/1.1\r\nHost: x\r\n\r\nGET /ip HTTP/1.1\r\nConnection: close\r\n\r\n")
            << QByteArray("HTTP/1.1 200 ") << 2;
    }

    // The server answers and then closes the connection itself.
    void connectionFraming()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        QFETCH(int, answers);
        const RawExchange r = exchange(*m_sandbox, request);
        QVERIFY2(r.answer.startsWith(statusLine), r.answer.left(200).constData());
        // Counts status lines. The bodies of /ip hold a bare address, so they add nothing to the
        // count.
        QCOMPARE(int(r.answer.count("HTTP/1.1 ")), answers);
        QVERIFY2(r.closed, "the server kept the connection open");
        QCOMPARE(m_sandbox->get("/ip").status, 200);
    }

    // A connection that sends nothing, or stops in the middle of a request, is closed after the
    // idle time-out; one that asked nothing yet of a busy server is not left hanging either.
    void idleConnectionsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The rows cover the three places where a connection can fall silent: before a request,
        // inside one, and between two on a connection kept open.
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a head") << QByteArray("GET /ip HTTP/1.1\r\nHost");
        QTest::newRow("after an answer") << QByteArray("GET /ip HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    void idleConnectionsAreClosed()
    {
        QFETCH(QByteArray, bytes);
        // The option is read at start, so the process from init() cannot be used and the test runs
        // a second one beside it.
        SandboxProcess quick({QStringLiteral("--idle-timeout"), QStringLiteral("300")});
        QVERIFY2(quick.start(), qPrintable(quick.errorString()));
        // The bound is far longer than the idle time-out, so a close seen within it is the
        // server's doing.
        const RawExchange r = exchange(quick, bytes, 20000);
        QVERIFY2(r.closed, "an idle connection stayed open");
    }

    // A request that hashes nothing is answered while every sign-in of a burst is still working
    // out its password digest.
    void signInsDoNotHoldUpOtherRequests()
    {
        SandboxProcess slow({QStringLiteral("--password-cost"), QStringLiteral("300000")});
        // The start gets 90 seconds because the seeded accounts are digested at the configured
        // cost too, and here each digest is deliberately slow.
        QVERIFY2(slow.start(90000), qPrintable(slow.errorString()));
        QNetworkAccessManager nam;
        const auto requestFor = [&](const QString &path) {
            QNetworkRequest r(QUrl(slow.baseUrl().toString() + path));
            r.setSslConfiguration(slow.sslConfiguration());
            r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
            return r;
        };
        // More sign-ins than the sandbox has request workers on this machine (its own cores).
        // Each on a manager of its own: one manager opens at most six connections to a host.
        const int signIns = qMax(4, QThread::idealThreadCount()) + 1;
        std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
        int sent = 0;
        int signedIn = 0;
        const QByteArray body = QJsonDocument(QJsonObject{{"email", demoEmail}, {"password", demoPassword}})
                                    .toJson(QJsonDocument::Compact);
        for (int i = 0; i < signIns; ++i) {
            managers.push_back(std::make_unique<QNetworkAccessManager>());
            QNetworkReply *reply = managers.back()->post(requestFor(QStringLiteral("/api/auth/login")), body);
            // The signal can report the full size more than once, so a property on the reply makes
            // sure each upload is counted once. Checking total keeps out a report of 0 of 0 bytes.
            connect(reply, &QNetworkReply::uploadProgress, reply, [&sent, reply](qint64 done, qint64 total) {
                if (total > 0 && done == total && !reply->property("sent").toBool()) {
                    reply->setProperty("sent", true);
                    ++sent;
                }
            });
            connect(reply, &QNetworkReply::finished, reply, [&signedIn, reply] {
                // The comparison adds 1 for status 200 and 0 for anything else. A failed sign-in
                // leaves the count short and makes the last wait below time out.
                signedIn += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
                reply->deleteLater();
            });
        }
        // The /ip request must not start until every sign-in has been sent, or it could be
        // answered early simply by overtaking them.
        QTRY_COMPARE_WITH_TIMEOUT(sent, signIns, 30000);

        // The wanted result is 0, so -1 has to stand for an answer that has not come yet.
        int signedInWhenIpAnswered = -1;
        QNetworkReply *ip = nam.get(requestFor(QStringLiteral("/ip")));
        connect(ip, &QNetworkReply::finished, ip, [&] {
            // A failed check returns from the lambda alone. The variable then stays at -1 and the
            // wait below fails too.
            QCOMPARE(ip->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            signedInWhenIpAnswered = signedIn;
        });
        QTRY_VERIFY_WITH_TIMEOUT(signedInWhenIpAnswered >= 0, 60000);
        // Zero finished sign-ins would also be the result if they had all failed. Waiting for
        // every one to succeed gives the final comparison its meaning.
        QTRY_COMPARE_WITH_TIMEOUT(signedIn, signIns, 60000);
        QCOMPARE(signedInWhenIpAnswered, 0);
        delete ip;
    }

    void stateAndCaSurviveARestart()
    {
        QFile ca(m_sandbox->caPemPath());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        const QByteArray caPem = ca.readAll();
        QCOMPARE(m_sandbox
                     ->post("/api/auth/register-mobile", {{"username", "stays"},
                                                          {"email", "stays@example.com"},
                                                          {"password", "Sticky-Pass-2026"}})
                     .status,
                 201);
        const QString dir = m_sandbox->stateDir();
        // The first process has to end before the second opens the same folder, and the path is
        // copied before that.
        m_sandbox->stop();

        SandboxProcess again({}, dir);
        QVERIFY2(again.start(), qPrintable(again.errorString()));
        QFile caAgain(again.caPemPath());
        QVERIFY(caAgain.open(QIODevice::ReadOnly));
        QCOMPARE(caAgain.readAll(), caPem);
        QCOMPARE(
            again.login("stays@example.com", "Sticky-Pass-2026").value("requiresEmailVerification").toBool(),
            true);
        // The mail sent at registration was kept, and signing in to the unverified account did not
        // send another.
        QCOMPARE(again.outbox().size(), 1);
    }
};

// Runs the tests under QCoreApplication: the sockets and timers need an event loop, but no display
// is required.
QTEST_GUILESS_MAIN(TestSandboxIntegration)
#include "tst_sandboxintegration.moc"
