#include "pages/ostrelpagestack.h"
#include "pages/ostrelvpnpermissionviewcontroller.h"
#include "platform/bundleinfo.h"
#include "session/sessionmanager.h"
#include "support/fakeplatform.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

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
        QObject::connect(&page, &OstrelVpnPermissionViewController::onContinue, [&] {
            ++continued;
            flagSetBeforeCallback = OstrelVpnPermissionViewController::hasBeenShown(fake.defaults);
        });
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

    // The sheet is measured against the window it is shown over, not any app-wide window.
    void sheetIsSizedByTheWindowItCovers_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<int>("pageHeight");
        QTest::newRow("roomy window: the page's own height") << 680 << 520;
        QTest::newRow("short window: the minimum") << 400 << 360;
    }
    void sheetIsSizedByTheWindowItCovers()
    {
        QFETCH(int, windowHeight);
        QFETCH(int, pageHeight);
        FakePlatform fake;
        SessionManager session(fake.platform);
        QWidget window;
        window.resize(1040, windowHeight);
        QWidget *over = new QWidget(&window);
        QWidget *sheet = OstrelVpnPermissionViewController::presentAsSheet(&session, over, {});
        auto *page = sheet->findChild<OstrelVpnPermissionViewController *>();
        QVERIFY(page);
        QCOMPARE(page->hostWindow(), &window);
        QCOMPARE(page->sizeHint(), QSize(500, pageHeight));
        delete sheet;
    }

private:
    MemoryUserDefaults m_themeDefaults;
    OstrelTheme m_theme{&m_themeDefaults, BundleInfo::forRunningApp().resourcesPath};
};

QTEST_MAIN(TestPermissionPrimer)
#include "tst_permissionprimer.moc"
