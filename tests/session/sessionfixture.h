#pragma once

#include "support/fakeplatform.h"
#include "platform/keychainstore.h"
#include "session/sessionmanager.h"

#include <QJsonDocument>

#include <memory>

Q_DECLARE_METATYPE(HttpResponse)

// A session manager over a full set of fakes, plus the few helpers the session tests share.
struct SessionFixture
{
    FakePlatform fake;
    std::unique_ptr<SessionManager> session = std::make_unique<SessionManager>(fake.platform);

    SessionManager &sm() { return *session; }

    // A signed-in user as the login screen would leave it.
    void signIn(const QString &access = QStringLiteral("access-1"),
                const QString &refresh = QStringLiteral("refresh-1"),
                const QJsonObject &user = QJsonObject{
                    {QStringLiteral("id"), QStringLiteral("u1")},
                    {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                    {QStringLiteral("name"), QStringLiteral("Ann")}})
    {
        QJsonObject login{{QStringLiteral("accessToken"), access},
                          {QStringLiteral("expiresIn"), 3600},
                          {QStringLiteral("user"), user}};
        if (!refresh.isEmpty())
            login.insert(QStringLiteral("refreshToken"), refresh);
        session->saveLoginSession(login);
    }

    // What reached the keychain itself, once the background writes are done.
    std::optional<QByteArray> keychainItem(const QString &account) const
    {
        session->keychainStore().waitForIdle();
        return fake.keychain.get(account);
    }
    QString keychainText(const QString &account) const
    {
        const auto v = keychainItem(account);
        return v ? QString::fromUtf8(*v) : QString();
    }

    // The next launch: a new manager over the same keychain and defaults.
    void relaunch()
    {
        session.reset();
        session = std::make_unique<SessionManager>(fake.platform);
    }

    static QJsonObject bodyOf(const HttpRequest &r) { return QJsonDocument::fromJson(r.body).object(); }
};
