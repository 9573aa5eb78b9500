// Activating the tunnel asks the helper's socket: a helper that answers needs nothing from the user;
// a missing or refusing one makes the user fix it, and the manager says which it was.
#include "atom/atomconfiguration.h"
#include "atom/extensionmanager.h"
#include "support/helpersocket.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

Q_DECLARE_METATYPE(ExtensionManager::HelperProblem)

namespace {

class RecordingDelegate : public ExtensionManagerDelegate
{
public:
    void requestNeedsUserApprovalWithBundleId(const QString &id) override
    {
        note(QStringLiteral("approval ") + id);
    }
    void requestCompletedWithBundleId(const QString &id, int result) override
    {
        note(QStringLiteral("completed %1 %2").arg(id).arg(result));
    }
    void requestFailedWithBundleId(const QString &id, const AtomError &error) override
    {
        note(QStringLiteral("failed %1 %2").arg(id).arg(error.code()));
    }
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool onCallerThread = false;

private:
    void note(const QString &call)
    {
        std::lock_guard lock(m_mutex);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            onCallerThread = true;
        m_calls.append(call);
    }
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

const QString kName = QStringLiteral("com.ostrel.vpn.PacketTunnelProvider");

} // namespace

class TestExtensionManager : public QObject
{
    Q_OBJECT

private slots:
    void activationFollowsTheHelper_data()
    {
        QTest::addColumn<QString>("socket"); // "none", "stale" (bound, nobody listening) or a reply
        QTest::addColumn<bool>("simulatedAllowed");
        QTest::addColumn<ExtensionManager::HelperProblem>("problem");
        using P = ExtensionManager::HelperProblem;
        const QString hello = QString::fromUtf8(HelperSocket::hello());
        const QString forbidden = QString::fromUtf8(HelperSocket::forbidden());
        QTest::newRow("helper answers") << hello << false << P::None;
        QTest::newRow("helper answers, development") << hello << true << P::None;
        QTest::newRow("no socket") << "none" << false << P::NotRunning;
        QTest::newRow("socket left by a stopped helper") << "stale" << false << P::NotRunning;
        QTest::newRow("helper turns the user away") << forbidden << false << P::NoAccess;
        QTest::newRow("helper answers nonsense") << "garbage\n" << false << P::NotRunning;
        // The simulated tunnel stands in, so there is nothing for the user to do.
        QTest::newRow("no socket, development") << "none" << true << P::None;
    }

    void activationFollowsTheHelper()
    {
        QFETCH(QString, socket);
        QFETCH(bool, simulatedAllowed);
        QFETCH(ExtensionManager::HelperProblem, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("helper.sock"));
        std::unique_ptr<HelperSocket> fixture;
        if (socket == QLatin1String("stale"))
            fixture = std::make_unique<HelperSocket>(path, QByteArray());
        else if (socket != QLatin1String("none"))
            fixture = std::make_unique<HelperSocket>(path, socket.toUtf8());

        AtomConfiguration config;
        config.setHelperSocketPath(path);
        config.setSimulatedEngineAllowed(simulatedAllowed);
        ExtensionManager manager;
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        manager.setConfiguration(config);
        // Asked every time: a helper started in between is found by the next activation.
        manager.activateWithSystemExtensionName(kName);
        manager.activateWithSystemExtensionName(kName);
        manager.waitUntilIdle();
        const QString expected = problem == ExtensionManager::HelperProblem::None
                                     ? QStringLiteral("completed %1 0").arg(kName)
                                     : QStringLiteral("approval ") + kName;
        QCOMPARE(delegate.calls(), (QStringList{expected, expected}));
        QCOMPARE(manager.helperProblem(), problem);
        QVERIFY(!delegate.onCallerThread);
    }

    void failureAndClearedDelegate()
    {
        ExtensionManager manager;
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        manager.failNextActivation(
            AtomError(AtomErrorDomain, AtomError::ExtensionFailed, QStringLiteral("no")));
        manager.activateWithSystemExtensionName(kName);
        // Not configured: nothing to ask, so it completes.
        manager.activateWithSystemExtensionName(kName);
        manager.waitUntilIdle();
        QCOMPARE(delegate.calls(),
                 (QStringList{QStringLiteral("failed %1 %2").arg(kName).arg(int(AtomError::ExtensionFailed)),
                              QStringLiteral("completed %1 0").arg(kName)}));

        // A cleared delegate hears nothing more.
        manager.setDelegate(nullptr);
        manager.activateWithSystemExtensionName(kName);
        manager.waitUntilIdle();
        QCOMPARE(delegate.calls().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestExtensionManager)
#include "tst_extensionmanager.moc"
