#include "app/ostrelmainwindow.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"

#include <QMenuBar>
#include <QTest>

#include <QPointer>

class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    // The window hands a replaced screen back to its owner: the test keeps them all.
    QList<QPointer<QWidget>> m_screens;
    QWidget *page(QSize size)
    {
        QWidget *w = screen();
        w->resize(size);
        return w;
    }
    QWidget *screen()
    {
        m_screens.append(new QWidget);
        return m_screens.last();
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

        window.setContent(screen(), true);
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
        window.setContent(nullptr, false);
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

    // Without a global menu bar the main menu is drawn in the window, above the screen, which
    // keeps its own size.
    void menuInTheWindowKeepsTheScreenSizes()
    {
        MemoryUserDefaults defaults;
        OstrelMainWindow window(&defaults);
        auto *bar = new QMenuBar;
        bar->setNativeMenuBar(false);
        bar->addMenu(QStringLiteral("Ostrel VPN"))->addAction(QStringLiteral("Quit Ostrel VPN"));
        window.setMenuBar(bar);
        window.setContent(page(QSize(440, 640)), false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(bar->isVisible());
        QVERIFY(bar->height() > 0);
        QCOMPARE(window.contentSize(), QSize(440, 640));
        QCOMPARE(window.size(), QSize(440, 640 + bar->height()));
        QCoreApplication::processEvents();
        QCOMPARE(window.content()->size(), QSize(440, 640));
        window.setContent(screen(), true);
        QCOMPARE(window.contentSize(), QSize(1040, 680));
        QCOMPARE(window.minimumSize(), QSize(900, 620 + bar->height()));
        window.setContent(nullptr, true);
    }

    // Closing hides the window when the tray can bring it back, else minimises it.
    void closeHidesOrMinimises_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }

    void closeHidesOrMinimises()
    {
        QFETCH(bool, trayAvailable);
        MemoryUserDefaults defaults;
        OstrelMainWindow window(&defaults);
        window.setHidesOnClose([trayAvailable] { return trayAvailable; });
        window.setContent(page(QSize(440, 640)), false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QCOMPARE(window.isVisible(), !trayAvailable);
        QCOMPARE(window.isMinimized(), !trayAvailable);
        window.setContent(nullptr, false);
    }

    void cleanup()
    {
        for (const QPointer<QWidget> &w : std::as_const(m_screens))
            delete w.data(); // null when the window took it down with itself
        m_screens.clear();
    }

    void shellRestoresAnOffScreenFrameOntoTheScreen()
    {
        MemoryUserDefaults defaults;
        defaults.setValue(SettingsKeys::MainWindowFrame, QStringLiteral("5000 4000 1040 680"));
        OstrelMainWindow window(&defaults);
        window.setContent(page(QSize(440, 640)), false);
        window.setContent(screen(), true);
        window.setContent(nullptr, true);
        const QRect area = window.screen()->availableGeometry();
        QVERIFY2(area.intersects(window.geometry()), qPrintable(QStringLiteral("%1,%2").arg(window.x()).arg(window.y())));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
