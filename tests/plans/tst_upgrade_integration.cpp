// The Subscription screen end to end: the trial demo account signed in against a running sandbox
// over HTTPS shows the sandbox's catalogue, without the plan taken off sale, sorted by duration.

#include "plans/planrules.h"
#include "plans/upgradeviewcontroller.h"
#include "platform/settingskeys.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "support/liveplatform.h"
#include "support/sandboxprocess.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QTest>

class TestUpgradeIntegration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_sandbox.start(), qPrintable(m_sandbox.errorString()));
        m_live = std::make_unique<LivePlatform>(m_sandbox);
        m_theme = std::make_unique<OstrelTheme>(nullptr, m_live->bundle.resourcesPath);
        OstrelTheme::registerFonts();
    }

    void trialAccountSeesTheCatalogue()
    {
        SessionManager session(m_live->platform);
        const QJsonObject login =
            m_sandbox.login(QStringLiteral("demo@ostrel.test"), QStringLiteral("OstrelDemo-2026"));
        QVERIFY(login.contains(QStringLiteral("accessToken")));
        session.saveLoginSession(login);
        SubscriptionService subscriptions(&session);

        UpgradeViewController screen(&session, &subscriptions);
        screen.show();
        QTRY_COMPARE_WITH_TIMEOUT(screen.rowTexts().size(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.planName()->text(), QStringLiteral("Free Trial"), 10000);

        QStringList names, badges;
        for (const auto &row : screen.rowTexts()) {
            names << row.name;
            badges << row.badge;
        }
        QCOMPARE(names, (QStringList{"1 Month", "1 Year", "2 Years"}));
        // A trial is no plan of the catalogue's: only the best value is marked.
        QCOMPARE(badges, (QStringList{"", "", "Best value"}));
        QCOMPARE(screen.rowTexts()[2].detail, QStringLiteral("2 years of full access · €3.33/mo"));
        QVERIFY(screen.getPlanButton()->isVisible());
        QVERIFY(!screen.resellerCard()->isVisible());
        QCOMPARE(PlanRules::decode(m_live->defaults.dataForKey(SettingsKeys::PlansCache)).size(), 3);
    }

private:
    SandboxProcess m_sandbox;
    std::unique_ptr<LivePlatform> m_live;
    std::unique_ptr<OstrelTheme> m_theme;
};

QTEST_MAIN(TestUpgradeIntegration)
#include "tst_upgrade_integration.moc"
