#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QProcess;
class QSslConfiguration;
class QTemporaryDir;

// Runs the built ostrel-sandbox for an integration test: a fresh temporary state folder (or a
// given one), a free loopback port, HTTPS trusted through the sandbox's own ca.pem. start()
// waits a bounded time for the "listening on" line; the destructor stops the process.
// The helpers below talk to the sandbox synchronously (a local event loop with a time-out)
// and must be called on the test's main thread.
class SandboxProcess
{
public:
    struct Reply
    {
        int status = 0; // 0: no HTTP answer (see error)
        QString error;  // transport error text, empty on an HTTP answer
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        QByteArray header(const QByteArray &name) const;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    struct Fault
    {
        QByteArray method;
        QString path;
        int status = 0;  // 0: only delay the normal answer
        QJsonValue body; // text, object or array; none for an empty body
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        int count = 1; // 0: until cleared
    };

    // extraArgs go to the sandbox command line (e.g. --access-token-lifetime 5).
    // An empty stateDir means a fresh temporary folder, removed afterwards.
    explicit SandboxProcess(QStringList extraArgs = {}, QString stateDir = {});
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess &) = delete;
    SandboxProcess &operator=(const SandboxProcess &) = delete;

    // Starts the process; false with errorString() when it does not listen within timeoutMs.
    bool start(int timeoutMs = 20000);
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    QUrl baseUrl() const; // https://127.0.0.1:PORT, no trailing slash
    quint16 port() const { return m_port; }
    QString caPemPath() const; // <state dir>/ca.pem
    QString stateDir() const { return m_stateDir; }
    static QString executablePath(); // $OSTREL_BINARY_DIR/sandbox/ostrel-sandbox
    static QByteArray sdkSecretKey() { return "sandbox-sdk-secret"; }
    // PBKDF2 iterations the sandbox is started with unless extraArgs name their own: low, so
    // that sign-ins cost the tests next to nothing.
    static constexpr int passwordCost = 1000;
    // TLS settings that trust the sandbox's CA (and the system store).
    QSslConfiguration sslConfiguration() const;

    // One request to baseUrl() + path. A JSON body gets Content-Type application/json.
    Reply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 30000);
    Reply get(const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    Reply post(const QString &path, const QJsonObject &body,
               const QList<QPair<QByteArray, QByteArray>> &headers = {});

    // Signs in and returns the whole login answer (empty on failure).
    QJsonObject login(const QString &email, const QString &password);

    // Test controls.
    QJsonArray outbox();
    QString latestCode(const QString &email); // newest code sent to that address, or empty
    QJsonArray requestLog();
    bool clearRequestLog();
    bool addFault(const Fault &fault);
    bool clearFaults();
    bool expireTokens();
    bool setAccessTokenLifetime(int seconds);

private:
    QStringList m_args;
    QString m_stateDir;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QNetworkAccessManager> m_network;
    quint16 m_port = 0;
    QString m_error;
};
