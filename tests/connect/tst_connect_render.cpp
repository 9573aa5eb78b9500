// Renders the connect screen in its main states at the size the shell gives it (1040 × 680 less
// the 229-point sidebar) into PNG files under <build>/connect-renders, and checks a few pixels
// that tell the states apart.

#include "connectfixture.h"
#include "support/pixels.h"
#include "support/testmaps.h"
#include "map/mapviewstate.h"
#include "theme/ostrelclickview.h"
#include "map/ostrelmapview.h"

#include <QDir>
#include <QImage>

namespace {

QImage grabScreen(MainViewController &screen)
{
    return screen.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour at the middle of the power button's left edge, inside its fill.
QColor buttonFill(MainViewController &screen, const QImage &image)
{
    QWidget *button = screen.powerButton();
    return pixelAt(image, &screen, button, QPoint(8, button->height() / 2));
}

} // namespace

class TestConnectRender : public QObject
{
    Q_OBJECT
private slots:
    void renders_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        for (const char *state : {"idle", "connecting", "connected", "failed"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1-dark").arg(state)))
                << QString::fromLatin1(state) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1-light").arg(state)))
                << QString::fromLatin1(state) << false;
        }
    }
    void renders()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        ConnectFixture f;
        f.themeDefaults.setValue(SettingsKeys::DarkMode, dark);
        OstrelTheme::applyAppearance();
        f.signInWithVpnCredentials();
        f.fake.http.on("GET", QStringLiteral("https://ip.test/"), FakeHttp::text(200, "203.0.113.7"));
        f.fake.defaults.setValue("OstrelRecentLocationCode", "DE");
        f.fake.defaults.setValue("OstrelRecentLocationName", "Germany - Frankfurt");
        f.fake.defaults.setValue("OstrelRecentLocationCity", "Frankfurt");
        f.fake.defaults.setValue(
            "OstrelRecentLocations",
            QVariantList{QVariantMap{{"code", "DE"}, {"name", "Germany"}, {"city", "Frankfurt"}}});
        auto &screen = f.make();
        screen.resize(1040 - 229, 680);
        screen.show();
        f.network.setPath(NetworkPath{true, true, false});

        if (state == QLatin1String("connecting")) {
            screen.controller()->quickConnect();
        } else if (state == QLatin1String("connected")) {
            screen.controller()->quickConnect();
            f.settle();
            f.engine->completeDial();
        } else if (state == QLatin1String("failed")) {
            screen.controller()->quickConnect();
            f.settle();
            f.engine->failDial();
        }
        f.settle();
        testMaps().waitForIdle();
        f.advance(1200); // the map's pop, fly and tone fade finish
        QVERIFY(screen.map()->state().dotVisible);
        QCOMPARE(screen.map()->state().code, QStringLiteral("DE"));

        const QImage image = grabScreen(screen);
        const QString dir = qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/connect-renders");
        QDir().mkpath(dir);
        QVERIFY(image.save(QStringLiteral("%1/connect-%2-%3.png").arg(dir, state, dark ? "dark" : "light")));

        const QColor fill = buttonFill(screen, image);
        if (state == QLatin1String("idle") || state == QLatin1String("failed"))
            QVERIFY2(near(fill, OstrelTheme::brand().resolved(dark)), qPrintable(fill.name()));
        else
            QVERIFY2(!near(fill, OstrelTheme::brand().resolved(dark)), qPrintable(fill.name()));
        if (state == QLatin1String("connected")) {
            QCOMPARE(screen.map()->currentTone(), screen.map()->toneColor(Map::Tone::Connected));
            // The ring round the button is green.
            QWidget *button = screen.powerButton();
            const QColor ring = pixelAt(image, &screen, button, QPoint(1, button->height() / 2));
            QVERIFY2(ring.green() > ring.red() && ring.green() > ring.blue(), qPrintable(ring.name()));
        }
    }
};

QTEST_MAIN(TestConnectRender)
#include "tst_connect_render.moc"
#include "platform/settingskeys.h"
