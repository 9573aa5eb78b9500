#pragma once

#include "platform/alertpresenter.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "support/fakehttp.h"
#include "support/fakekeychain.h"
#include "platform/platform.h"
#include "platform/userdefaults.h"
#include "support/virtualtime.h"
#include "platform/workspace.h"

#include <QList>
#include <QUrl>

// Records alerts; answers each with `answer` (or holds them when answer is -1).
class FakeAlerts final : public AlertPresenter
{
public:
    explicit FakeAlerts(Dispatcher *d) : m_dispatcher(d) {}
    void present(const AlertRequest &alert, std::function<void(int)> done) override;
    bool answerPending(int button); // answers the oldest held alert
    QList<AlertRequest> shown;
    int answer = 0;

private:
    Dispatcher *m_dispatcher;
    QList<std::function<void(int)>> m_held;
};

class FakeWorkspace final : public Workspace
{
    Q_OBJECT
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return canOpen ? canOpen(url) : true;
    }
    std::function<bool(const QUrl &)> canOpen;
    void revealFile(const QString &path) override { revealed.append(path); }
    void setClipboardText(const QString &text) override { clipboard = text; }
    QList<QUrl> opened;
    QStringList revealed;
    QString clipboard;
};

// A full set of fakes in virtual time.
// Points parts.platform at the services a test platform keeps beside it. The clock and the
// dispatcher are passed: one object in virtual time, two in real time.
template <typename Parts>
void wirePlatform(Parts &parts, Clock *clock, Dispatcher *dispatcher)
{
    Platform &p = parts.platform;
    p.clock = clock;
    p.dispatcher = dispatcher;
    p.http = &parts.http;
    p.defaults = &parts.defaults;
    p.keychain = &parts.keychain;
    p.alerts = &parts.alerts;
    p.workspace = &parts.workspace;
    p.config = &parts.config;
    p.bundle = &parts.bundle;
}

struct FakePlatform
{
    FakePlatform();
    VirtualTime time;
    FakeHttp http{&time};
    MemoryUserDefaults defaults;
    FakeKeychain keychain;
    FakeAlerts alerts{&time};
    FakeWorkspace workspace;
    AppConfig config = AppConfig::fromBuildSettings();
    BundleInfo bundle = BundleInfo::forRunningApp();
    Platform platform;

    // Runs everything due now, including answers delivered by the fake HTTP.
    void settle() { time.runPending(); }
};
