#include "support/fakeplatform.h"
#include "theme/ostrellabel.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "session/sessionmanager.h"

#include <QDialog>
#include <QTest>

class TestPermissionPrimer : public QObject
{
    Q_OBJECT

private slots:
    void returnRecordsTheFlagThenContinuesOnce()
    {
        FakePlatform fake;
        SessionManager session(fake.platform);
        QVERIFY(!OstrelVpnPermissionViewController::hasBeenShown(fake.defaults));
        int continued = 0;
        bool flagSetBeforeCallback = false;
        OstrelVpnPermissionViewController page(&session);
        page.onContinue = [&] {
            ++continued;
            flagSetBeforeCallback = OstrelVpnPermissionViewController::hasBeenShown(fake.defaults);
        };
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTest::keyClick(&page, Qt::Key_Return);
        QCOMPARE(continued, 1);
        QVERIFY(flagSetBeforeCallback);
        QVERIFY(OstrelVpnPermissionViewController::hasBeenShown(fake.defaults));
    }

    void closingWithoutContinueLeavesTheFlagUnset()
    {
        FakePlatform fake;
        SessionManager session(fake.platform);
        QWidget window;
        window.resize(1040, 680);
        window.show();
        int continued = 0;
        QWidget *sheet = OstrelVpnPermissionViewController::presentAsSheet(&session, &window, [&] { ++continued; });
        auto *page = sheet->findChild<OstrelVpnPermissionViewController *>();
        QVERIFY(page);
        QCOMPARE(page->pageTitle(), QStringLiteral("macOS will ask before we connect"));
        QTest::keyClick(page, Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QCOMPARE(continued, 0);
        QVERIFY(!OstrelVpnPermissionViewController::hasBeenShown(fake.defaults));
    }

    void eyebrowComesFirstAndThreePointsFollow()
    {
        FakePlatform fake;
        SessionManager session(fake.platform);
        OstrelVpnPermissionViewController page(&session);
        page.loadViewIfNeeded();
        auto *eyebrow = page.findChild<OstrelLabel *>(QStringLiteral("eyebrow"));
        auto *title = page.findChild<OstrelLabel *>(QStringLiteral("pageTitle"));
        QVERIFY(eyebrow && title);
        QCOMPARE(eyebrow->text(), QStringLiteral("ONE PERMISSION"));
        const QList<QWidget *> column = page.stack()->arrangedSubviews();
        QCOMPARE(column.indexOf(eyebrow), 0);
        QCOMPARE(column.indexOf(title), 1);
        QCOMPARE(page.stack()->spacingAfter(eyebrow), 8);
        QStringList texts;
        for (OstrelLabel *l : page.findChildren<OstrelLabel *>())
            texts << l->text();
        for (const char *t : {"Network traffic only", "A shield in the menu bar", "No activity logs",
                              "You can remove it any time in System Settings › VPN."})
            QVERIFY2(texts.contains(QString::fromUtf8(t)), t);
    }
};

QTEST_MAIN(TestPermissionPrimer)
#include "tst_permissionprimer.moc"
