#include "app/ostrelmainwindow.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"

#include <QTest>

class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    static QWidget *page(QSize size)
    {
        auto *w = new QWidget;
        w->resize(size);
        return w;
    }

private slots:
    // Shell to page (sign-out) must give the page's own size, not the shell's stretched one.
    void pageModeTakesThePageSizeAfterTheShell()
    {
        MemoryUserDefaults defaults;
        OstrelMainWindow window(&defaults);
        window.setContent(page(QSize(440, 640)), false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(440, 640));

        window.setContent(new QWidget, true);
        QCOMPARE(window.size(), QSize(1040, 680));
        QCoreApplication::processEvents();

        QWidget *signIn = page(QSize(440, 640));
        window.setContent(signIn, false);
        QCOMPARE(window.size(), QSize(440, 640));
        QCOMPARE(window.minimumSize(), QSize(440, 640));
        QCOMPARE(window.maximumSize(), QSize(440, 640));
        QCoreApplication::processEvents();

        window.setContent(page(QSize(500, 520)), false);
        QCOMPARE(window.size(), QSize(500, 520));
        delete signIn;
    }

    void savedFrameComesBackOnScreen_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("expected");
        const QList<QRect> one{QRect(0, 0, 800, 800)};
        QTest::newRow("on screen") << QRect(40, 50, 1040, 680) << one << QRect(40, 50, 1040, 680);
        QTest::newRow("partly on screen") << QRect(700, 700, 1040, 680) << one << QRect(700, 700, 1040, 680);
        QTest::newRow("far off, shrunk to fit") << QRect(5000, 4000, 1040, 680) << one << QRect(0, 60, 800, 680);
        const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        QTest::newRow("nearest of two") << QRect(3400, 100, 1040, 680) << two << QRect(2040, 172, 1040, 680);
        QTest::newRow("no screens") << QRect(5000, 4000, 1040, 680) << QList<QRect>() << QRect(5000, 4000, 1040, 680);
    }

    void savedFrameComesBackOnScreen()
    {
        QFETCH(QRect, frame);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, expected);
        QCOMPARE(OstrelMainWindow::onNearestScreen(frame, screens), expected);
    }

    void shellRestoresAnOffScreenFrameOntoTheScreen()
    {
        MemoryUserDefaults defaults;
        defaults.setValue(SettingsKeys::MainWindowFrame, QStringLiteral("5000 4000 1040 680"));
        OstrelMainWindow window(&defaults);
        window.setContent(page(QSize(440, 640)), false);
        window.setContent(new QWidget, true);
        const QRect area = window.screen()->availableGeometry();
        QVERIFY2(area.intersects(window.geometry()), qPrintable(QStringLiteral("%1,%2").arg(window.x()).arg(window.y())));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
