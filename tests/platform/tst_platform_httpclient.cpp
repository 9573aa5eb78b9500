#include "platform/httpclient.h"
#include "sandbox/certificateauthority.h"
#include "support/droppingproxy.h"
#include "support/sandboxprocess.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
// Completions seen for one task; a second one is a fault.
struct Seen
{
    int calls = 0;
    HttpResponse response;
    HttpClient::Completion recorder()
    {
        return [this](const HttpResponse &r) {
            ++calls;
            response = r;
        };
    }
};

// A little more event-loop time, for completions that must not come.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

// QtHttpClient against a real ostrel-sandbox over HTTPS on loopback.
class TestQtHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersWithStatusBodyAndHeaders();
    void timeoutEndsOnceWithoutStatus();
    void cancelEndsOnce();
    void untrustedCertificateIsRefused();
    void caFileWrittenAfterAFailedRequestIsTrusted();
    void downloadStreamsToFile();
    void stateChangingRequestGoesOutOnce_data();
    void stateChangingRequestGoesOutOnce();
    void onlyAltNamesNameTheServer_data();
    void onlyAltNamesNameTheServer();

private:
    int loggedRequests(const QString &path);
    HttpRequest request(const QByteArray &method, const QString &path) const
    {
        HttpRequest r;
        r.method = method;
        r.url = QUrl(m_sandbox->baseUrl().toString() + path);
        r.timeoutMs = 15000;
        return r;
    }
    std::unique_ptr<SandboxProcess> m_sandbox;
    std::unique_ptr<QtHttpClient> m_http;
};

void TestQtHttpClient::initTestCase()
{
    m_sandbox = std::make_unique<SandboxProcess>();
    QVERIFY2(m_sandbox->start(), qPrintable(m_sandbox->errorString()));
    m_http = std::make_unique<QtHttpClient>(m_sandbox->caPemPath());
}

void TestQtHttpClient::answersWithStatusBodyAndHeaders()
{
    HttpRequest r = request("POST", QStringLiteral("/api/auth/login"));
    r.setHeader("Content-Type", "application/json");
    r.body = R"({"email":"nobody@ostrel.test","password":"wrong-password-1"})";
    Seen seen;
    m_http->send(r, seen.recorder());
    QCOMPARE(seen.calls, 0); // never synchronously
    QVERIFY(QTest::qWaitFor([&] { return seen.calls > 0; }, 15000));
    QCOMPARE(seen.response.status, 401);
    QVERIFY(!seen.response.hasTransportError());
    QVERIFY(seen.response.error.isEmpty());
    QVERIFY(seen.response.header("content-type").startsWith("application/json"));
    QVERIFY(QJsonDocument::fromJson(seen.response.body).object().contains(QStringLiteral("message")));
    settle(50);
    QCOMPARE(seen.calls, 1);
}

void TestQtHttpClient::timeoutEndsOnceWithoutStatus()
{
    SandboxProcess::Fault slow;
    slow.method = "GET";
    slow.path = QStringLiteral("/ip");
    slow.delayMs = 3000;
    QVERIFY(m_sandbox->addFault(slow));

    HttpRequest r = request("GET", QStringLiteral("/ip"));
    r.timeoutMs = 200;
    Seen seen;
    m_http->send(r, seen.recorder());
    QVERIFY(QTest::qWaitFor([&] { return seen.calls > 0; }, 15000));
    QVERIFY(seen.response.timedOut);
    QCOMPARE(seen.response.status, 0);
    QVERIFY(!seen.response.error.isEmpty());
    settle(100);
    QCOMPARE(seen.calls, 1);
    QVERIFY(m_sandbox->clearFaults());
}

void TestQtHttpClient::cancelEndsOnce()
{
    SandboxProcess::Fault slow;
    slow.method = "GET";
    slow.path = QStringLiteral("/ip");
    slow.delayMs = 3000;
    QVERIFY(m_sandbox->addFault(slow));

    Seen seen;
    const HttpTaskId id = m_http->send(request("GET", QStringLiteral("/ip")), seen.recorder());
    settle(100);
    m_http->cancel(id);
    QVERIFY(QTest::qWaitFor([&] { return seen.calls > 0; }, 15000));
    QVERIFY(seen.response.cancelled);
    QCOMPARE(seen.response.status, 0);
    m_http->cancel(id); // a finished task: ignored
    settle(100);
    QCOMPARE(seen.calls, 1);
    QVERIFY(m_sandbox->clearFaults());
}

void TestQtHttpClient::untrustedCertificateIsRefused()
{
    QtHttpClient stranger; // trusts only the system store
    Seen refused;
    stranger.send(request("GET", QStringLiteral("/ip")), refused.recorder());
    QVERIFY(QTest::qWaitFor([&] { return refused.calls > 0; }, 15000));
    QCOMPARE(refused.response.status, 0);
    QVERIFY(refused.response.body.isEmpty());

    // The client that trusts the sandbox's CA still gets through.
    Seen trusted;
    m_http->send(request("GET", QStringLiteral("/ip")), trusted.recorder());
    QVERIFY(QTest::qWaitFor([&] { return trusted.calls > 0; }, 15000));
    QCOMPARE(trusted.response.status, 200);
}

// Started before the sandbox ever ran: its CA file appears later and is read then.
void TestQtHttpClient::caFileWrittenAfterAFailedRequestIsTrusted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ca.pem"));
    QtHttpClient early(path);
    Seen refused;
    early.send(request("GET", QStringLiteral("/ip")), refused.recorder());
    QVERIFY(QTest::qWaitFor([&] { return refused.calls > 0; }, 15000));
    QCOMPARE(refused.response.status, 0);

    QVERIFY(QFile::copy(m_sandbox->caPemPath(), path));
    Seen trusted;
    early.send(request("GET", QStringLiteral("/ip")), trusted.recorder());
    QVERIFY(QTest::qWaitFor([&] { return trusted.calls > 0; }, 15000));
    QCOMPARE(trusted.response.status, 200);
}

void TestQtHttpClient::downloadStreamsToFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inventory.json"));
    HttpRequest r = request("GET", QStringLiteral("/sdk/v1/inventory"));
    r.setHeader("X-Atom-Secret-Key", SandboxProcess::sdkSecretKey());
    Seen seen;
    qint64 lastReceived = -1;
    m_http->download(
        r, path, [&](qint64 received, qint64) { lastReceived = received; }, seen.recorder());
    QVERIFY(QTest::qWaitFor([&] { return seen.calls > 0; }, 15000));
    QCOMPARE(seen.response.status, 200);
    QVERIFY(seen.response.body.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    QVERIFY(QJsonDocument::fromJson(content).object().contains(QStringLiteral("countries")));
    QCOMPARE(lastReceived, content.size());

    Seen unwritable;
    m_http->download(r, dir.filePath(QStringLiteral("missing/folder/file")), nullptr, unwritable.recorder());
    QVERIFY(QTest::qWaitFor([&] { return unwritable.calls > 0; }, 15000));
    QCOMPARE(unwritable.response.status, 0);
    QVERIFY(!unwritable.response.error.isEmpty());
}

int TestQtHttpClient::loggedRequests(const QString &path)
{
    int n = 0;
    for (const QJsonValue &entry : m_sandbox->requestLog())
        n += entry.toObject().value(QLatin1String("path")).toString() == path;
    return n;
}

void TestQtHttpClient::stateChangingRequestGoesOutOnce_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("sign-in") << QByteArray("POST") << QStringLiteral("/api/auth/login")
                             << QByteArray(R"({"email":"demo@ostrel.test","password":"OstrelDemo-2026"})");
    QTest::newRow("token refresh") << QByteArray("POST") << QStringLiteral("/api/auth/refresh-token")
                                   << QByteArray(R"({"refreshToken":"r-1"})");
    QTest::newRow("empty POST") << QByteArray("POST") << QStringLiteral("/api/auth/logout") << QByteArray();
    QTest::newRow("PUT") << QByteArray("PUT") << QStringLiteral("/api/user/profile")
                         << QByteArray(R"({"name":"A"})");
    QTest::newRow("DELETE") << QByteArray("DELETE") << QStringLiteral("/api/user/account") << QByteArray();
}

// The connection drops after the server has handled the request: the client reports the
// transport failure and never sends the request a second time on its own.
void TestQtHttpClient::stateChangingRequestGoesOutOnce()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QSslConfiguration serverSide;
    QString error;
    QVERIFY2(CertificateAuthority(m_sandbox->stateDir()).serverConfiguration(&serverSide, &error),
             qPrintable(error));
    DroppingProxy proxy(serverSide, m_sandbox->baseUrl(), m_sandbox->sslConfiguration());
    QVERIFY(proxy.listenOnLoopback());
    QVERIFY(m_sandbox->clearRequestLog());

    HttpRequest r;
    r.method = method;
    r.url = QUrl(proxy.url().toString() + path);
    r.body = body;
    r.setHeader("Content-Type", "application/json");
    Seen seen;
    m_http->send(r, seen.recorder());
    QVERIFY(QTest::qWaitFor([&] { return seen.calls > 0; }, 15000));
    QCOMPARE(seen.response.status, 0);
    QVERIFY(!seen.response.error.isEmpty());
    settle(300); // room for a copy that must not come
    QCOMPARE(proxy.requestsForwarded(), 1);
    QCOMPARE(loggedRequests(path), 1);
    QCOMPARE(seen.calls, 1);
}

void TestQtHttpClient::onlyAltNamesNameTheServer_data()
{
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QString>("altNames");
    QTest::addColumn<bool>("accepted");
    // The client asks for 127.0.0.1.
    QTest::newRow("common name only matches") << "127.0.0.1"
                                              << "DNS:elsewhere.test,IP:10.0.0.1" << false;
    QTest::newRow("DNS name that spells the address") << "127.0.0.1"
                                                      << "DNS:127.0.0.1" << false;
    QTest::newRow("listed address") << "elsewhere.test"
                                    << "DNS:elsewhere.test,IP:127.0.0.1" << true;
    QTest::newRow("no list, common name") << "127.0.0.1"
                                          << "" << true;
}

void TestQtHttpClient::onlyAltNamesNameTheServer()
{
    QFETCH(QString, commonName);
    QFETCH(QString, altNames);
    QFETCH(bool, accepted);
    QSslConfiguration serverSide;
    QString error;
    QVERIFY2(CertificateAuthority(m_sandbox->stateDir())
                 .issueServerConfiguration(commonName, altNames, &serverSide, &error),
             qPrintable(error));
    DroppingProxy proxy(serverSide, m_sandbox->baseUrl(), m_sandbox->sslConfiguration());
    QVERIFY(proxy.listenOnLoopback());

    QtHttpClient client(m_sandbox->caPemPath());
    HttpRequest r;
    r.url = QUrl(proxy.url().toString() + QStringLiteral("/ip"));
    Seen seen;
    client.send(r, seen.recorder());
    QVERIFY(QTest::qWaitFor([&] { return seen.calls > 0; }, 15000));
    QCOMPARE(seen.response.status, 0); // the proxy drops every answer
    if (accepted) {
        QVERIFY(proxy.requestsForwarded() >= 1);
    } else {
        QCOMPARE(proxy.requestsForwarded(), 0); // refused before a byte of the request went out
        QVERIFY2(seen.response.error.contains(QLatin1String("host name")), qPrintable(seen.response.error));
    }
}

QTEST_GUILESS_MAIN(TestQtHttpClient)
#include "tst_platform_httpclient.moc"
