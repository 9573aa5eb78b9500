// What the connect screen shows in each state, its animations, the clock, the tunnel address and
// the network watch, in virtual time.

#include "connect/connectanimations.h"
#include "connect/connectlook.h"
#include "connect/connectmessagebanner.h"
#include "connect/connectviews.h"
#include "connect/ostrelfacttile.h"
#include "connectfixture.h"
#include "map/mapanimator.h"
#include "map/mapcamera.h"
#include "map/mapviewstate.h"
#include "map/ostrelmapview.h"
#include "theme/ostrelclickview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"

#include <QAccessible>
#include <QToolButton>

namespace {

const QString kEcho = QStringLiteral("https://ip.test/");

QColor textColor(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}
QColor dark(const OstrelColor &c)
{
    return c.resolved(true);
}

// The screen's own colours, as the product defines them.
using ConnectLooks::buttonSurface;
using ConnectLooks::failureDot;
using ConnectLooks::quietAction;

} // namespace

class TestConnectView : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        f = std::make_unique<ConnectFixture>();
        f->signInWithVpnCredentials();
    }
    void cleanup() { f.reset(); }

    void renderTable_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<ConnectRules::RenderState>("renderState");
        QTest::addColumn<QString>("status");
        QTest::addColumn<OstrelColor>("statusColor");
        QTest::addColumn<bool>("dot");
        QTest::addColumn<OstrelColor>("dotColor");
        QTest::addColumn<bool>("pulsing");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("subline");
        QTest::addColumn<OstrelColor>("fill");
        QTest::addColumn<qreal>("ringWidth");
        QTest::addColumn<OstrelColor>("glyph");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<OstrelColor>("glow");
        QTest::addColumn<bool>("orbit");
        QTest::addColumn<bool>("tiles");
        QTest::addColumn<QString>("protocolValue");
        QTest::addColumn<OstrelColor>("protocolColor");
        QTest::addColumn<QString>("ipValue");
        QTest::addColumn<OstrelColor>("ipColor");
        QTest::addColumn<Map::Tone>("tone");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("eyebrow");
        QTest::addColumn<QString>("action");
        QTest::addColumn<OstrelColor>("actionColor");
        QTest::addColumn<QString>("mapLabel");
        QTest::addColumn<QString>("spokenStatus");

        using R = ConnectRules::RenderState;
        using Tone = Map::Tone;
        const QString place = QStringLiteral("Frankfurt · Germany");
        const OstrelColor none;
        QTest::newRow("idle") << "idle" << R::Idle << "NOT CONNECTED" << OstrelTheme::faint() << false << none
                              << false << "Unprotected"
                              << "This network can see your traffic and IP" << OstrelTheme::brand() << 0.0
                              << OstrelColor(QColor(Qt::white)) << "power"
                              << OstrelTheme::brand().withAlpha(0.34) << false << true << "Not in use"
                              << OstrelTheme::muted() << "Not connected" << OstrelTheme::faint() << Tone::Idle
                              << "Connect"
                              << "CONNECT TO"
                              << "Change" << OstrelTheme::redInk() << "Frankfurt"
                              << "Not connected";
        QTest::newRow("connecting") << "connecting" << R::Connecting << "CONNECTING" << OstrelTheme::amber()
                                    << true << OstrelTheme::amber() << true << place
                                    << "Establishing IKEv2 tunnel…" << buttonSurface() << 0.0
                                    << OstrelTheme::amber() << "power" << OstrelTheme::amber().withAlpha(0.26)
                                    << true << true << "IKEv2" << OstrelTheme::muted() << "Changing…"
                                    << OstrelTheme::faint() << Tone::Connecting
                                    << "Connecting, click to cancel"
                                    << "CONNECTING TO"
                                    << "Cancel" << quietAction() << "Connecting"
                                    << "Connecting";
        QTest::newRow("disconnecting")
            << "disconnecting" << R::Disconnecting << "DISCONNECTING" << OstrelTheme::amber() << true
            << OstrelTheme::amber() << true << place << "Closing the tunnel…" << buttonSurface() << 0.0
            << OstrelTheme::amber() << "power" << OstrelTheme::amber().withAlpha(0.26) << true << true
            << "IKEv2" << OstrelTheme::muted() << "Changing…" << OstrelTheme::faint() << Tone::Connecting
            << "Disconnecting"
            << "CONNECTED TO"
            << "" << quietAction() << "Frankfurt"
            << "Disconnecting";
        QTest::newRow("connected") << "connected" << R::Connected << "PROTECTED · 00:00:00"
                                   << OstrelTheme::green() << true << OstrelTheme::green() << false << place
                                   << "Encrypted with IKEv2" << buttonSurface() << 2.5 << OstrelTheme::green()
                                   << "power" << OstrelTheme::green().withAlpha(0.22) << false << true
                                   << "IKEv2" << OstrelTheme::ink() << "Checking…" << OstrelTheme::faint()
                                   << Tone::Connected << "Disconnect"
                                   << "CONNECTED TO"
                                   << "Switch" << OstrelTheme::redInk() << "Frankfurt"
                                   << "Protected";
        QTest::newRow("failed")
            << "failed" << R::Failed << "CONNECTION FAILED" << OstrelTheme::redInk() << true << failureDot()
            << false << "Frankfurt · Germany didn't answer"
            << "The server didn't accept the connection. Try again or pick another location."
            << OstrelTheme::brand() << 0.0 << OstrelColor(QColor(Qt::white)) << "arrow.clockwise"
            << OstrelTheme::brand().withAlpha(0.34) << false << false << "" << none << "" << none
            << Tone::Failed << "Try again"
            << "CONNECT TO"
            << "Change" << OstrelTheme::redInk() << "Frankfurt"
            << "Connection failed: The server didn't accept the connection. Try again or pick another "
               "location.";
    }
    void renderTable()
    {
        QFETCH(QString, state);
        QFETCH(ConnectRules::RenderState, renderState);
        f->fake.http.hold("GET", kEcho);
        auto &screen = reach(state);
        QCOMPARE(screen.controller()->renderState(), renderState);

        QFETCH(QString, status);
        QFETCH(OstrelColor, statusColor);
        QFETCH(bool, dot);
        QFETCH(OstrelColor, dotColor);
        QFETCH(bool, pulsing);
        auto *statusLabel = screen.findChild<OstrelLabel *>("statusLabel");
        QCOMPARE(statusLabel->text(), status);
        QCOMPARE(textColor(statusLabel), dark(statusColor));
        QVERIFY(qAbs(statusLabel->font().letterSpacing() - 1.6) < 0.02);
        QCOMPARE(screen.statusDot()->isVisibleTo(&screen), dot);
        if (dot)
            QCOMPARE(screen.statusDot()->color().value(), dotColor);
        QCOMPARE(screen.statusDot()->animations()->has("pulse"), pulsing);

        QFETCH(QString, headline);
        QFETCH(QString, subline);
        // Read as one sentence: a place that fills the line puts the rest on the next.
        QCOMPARE(
            screen.findChild<OstrelLabel *>("headline")->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
            headline);
        QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(), subline);

        QFETCH(OstrelColor, fill);
        QFETCH(qreal, ringWidth);
        QFETCH(OstrelColor, glyph);
        QFETCH(QString, symbol);
        QFETCH(OstrelColor, glow);
        QFETCH(bool, orbit);
        OstrelClickView *power = screen.powerButton();
        QCOMPARE(power->layerBackgroundColor(), dark(fill));
        QCOMPARE(power->borderWidth(), ringWidth);
        if (ringWidth > 0)
            QCOMPARE(power->layerBorderColor(), dark(OstrelTheme::green().withAlpha(0.6)));
        QCOMPARE(screen.powerGlyph()->symbolName(), symbol);
        QCOMPARE(screen.powerGlyph()->tint(), glyph);
        QCOMPARE(screen.glow()->glow(), glow);
        QCOMPARE(screen.glow()->orbit().has_value(), orbit);
        QCOMPARE(screen.glow()->animations()->has("spin"), orbit);
        if (orbit)
            QCOMPARE(*screen.glow()->orbit(), OstrelTheme::amber());

        QFETCH(bool, tiles);
        QFETCH(QString, protocolValue);
        QFETCH(OstrelColor, protocolColor);
        QFETCH(QString, ipValue);
        QFETCH(OstrelColor, ipColor);
        QCOMPARE(screen.tiles()->isVisibleTo(&screen), tiles);
        QCOMPARE(screen.failedChips()->isVisibleTo(&screen), !tiles);
        if (tiles) {
            QCOMPARE(screen.protocolTile()->valueLabel()->text(), protocolValue);
            QCOMPARE(textColor(screen.protocolTile()->valueLabel()), dark(protocolColor));
            QCOMPARE(screen.ipTile()->valueLabel()->text(), ipValue);
            QCOMPARE(textColor(screen.ipTile()->valueLabel()), dark(ipColor));
            QCOMPARE(screen.ipTile()->valueLabel()->font().pixelSize(), 15);
            // Both values on one baseline, though the address is in another font.
            auto baseline = [](OstrelFactTile *tile) {
                return tile->valueLabel()->y() + tile->valueLabel()->fontMetrics().ascent();
            };
            QCOMPARE(baseline(screen.ipTile()), baseline(screen.protocolTile()));
            QCOMPARE(baseline(screen.protocolTile()), screen.protocolTile()->valueBaseline());
        } else {
            const QList<ConnectChip *> chips = screen.failedChips()->findChildren<ConnectChip *>();
            QCOMPARE(chips.size(), 2);
            QCOMPARE(chips[0]->accessibleName(), QStringLiteral("Fastest instead"));
            QCOMPARE(chips[1]->accessibleName(), QStringLiteral("Change location"));
        }

        QFETCH(Map::Tone, tone);
        QFETCH(QString, accessibleName);
        QFETCH(QString, eyebrow);
        QFETCH(QString, action);
        QFETCH(OstrelColor, actionColor);
        QFETCH(QString, mapLabel);
        QCOMPARE(screen.map()->state().tone, tone);
        QCOMPARE(screen.map()->state().code, QStringLiteral("DE"));
        QCOMPARE(screen.map()->state().city, QStringLiteral("Frankfurt"));
        QCOMPARE(screen.map()->state().label, mapLabel);
        QCOMPARE(power->accessibleName(), accessibleName);
        QCOMPARE(screen.locationCard()->eyebrow()->text(), eyebrow);
        QCOMPARE(screen.locationCard()->value()->text(), QStringLiteral("Frankfurt · Germany"));
        QCOMPARE(screen.locationCard()->action()->text(), action);
        QCOMPARE(textColor(screen.locationCard()->action()), dark(actionColor));
        QVERIFY(screen.locationCard()->flag()->hasImage()); // the German flag
        // What a screen reader is told of the status line.
        QFETCH(QString, spokenStatus);
        QCOMPARE(QAccessible::queryAccessibleInterface(statusLabel)->text(QAccessible::Name), spokenStatus);
    }

    // A place too long for the headline's line never pushes the verb out: the place goes on a
    // line of its own, cut when it alone is too wide, and every line fits the label.
    void longPlacesFitTheHeadline_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("countryName");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<bool>("placeWhole");
        const QString uk = QStringLiteral("United Kingdom of Great Britain and Northern Ireland");
        const QString llan = QStringLiteral("Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch");
        QTest::newRow("failed, usual place") << "failed"
                                             << "Germany"
                                             << "Frankfurt"
                                             << "didn't answer" << true;
        QTest::newRow("failed, long country") << "failed" << uk << "London"
                                              << "didn't answer" << false;
        QTest::newRow("failed, long city") << "failed"
                                           << "Wales" << llan << "didn't answer" << false;
        QTest::newRow("connected, long place") << "connected" << uk << "London"
                                               << "" << false;
    }
    void longPlacesFitTheHeadline()
    {
        QFETCH(QString, state);
        QFETCH(QString, countryName);
        QFETCH(QString, city);
        QFETCH(QString, lastLine);
        QFETCH(bool, placeWhole);
        f->fake.http.hold("GET", kEcho);
        auto &screen = f->make();
        screen.resize(1040, 680);
        screen.show();
        const AtomCountry where = country("GB", countryName, {city});
        if (state == QLatin1String("failed")) {
            screen.controller()->connectToCountry(where, AtomCity(city));
            f->settle();
            f->engine->failDial();
        } else {
            f->connectTo(where, AtomCity(city));
        }
        f->settle();
        const QString place = screen.locationCard()->value()->text();
        QVERIFY(place.contains(city));

        auto *headline = screen.findChild<OstrelLabel *>("headline");
        const QStringList lines = headline->displayedText().split(QLatin1Char('\n'));
        for (const QString &line : lines)
            QVERIFY2(headline->fontMetrics().horizontalAdvance(line) <= headline->contentsRect().width(),
                     qPrintable(line));
        QVERIFY(headline->height() >= headline->heightForWidth(headline->width()));
        if (!lastLine.isEmpty())
            QCOMPARE(lines.last(), lastLine);
        QCOMPARE(lines.first().startsWith(place), placeWhole);
        if (!placeWhole)
            QVERIFY(lines.first().endsWith(QStringLiteral("…")));
        QVERIFY(headline->accessibleName().startsWith(place));
    }

    void noSelectionShowsTheBoltAndFastestLocation()
    {
        AtomInventory inventory = standardInventory();
        inventory.setRecommended(QString(), QString());
        f->engine->setInventory(inventory);
        auto &screen = f->make();
        QVERIFY(!screen.controller()->selectedCountry());
        QCOMPARE(screen.locationCard()->value()->text(), QStringLiteral("Fastest location"));
        QCOMPARE(screen.locationCard()->flag()->symbolName(), QStringLiteral("bolt.fill"));
        QCOMPARE(screen.locationCard()->flag()->tint(), OstrelTheme::brand());
        QVERIFY(screen.map()->state().label.isEmpty());
        QVERIFY(screen.map()->state().code.isEmpty());
    }

    void switchLooksLikeConnectingWhileTheOldTunnelIsUp()
    {
        auto &screen = f->make();
        f->connectTo(country("DE", "Germany"));
        f->engine->setHoldTeardown(true);
        screen.controller()->connectToCountry(country("FR", "France"), std::nullopt);
        f->settle();
        QCOMPARE(f->status(), VPNManager::Disconnecting);
        QCOMPARE(screen.findChild<OstrelLabel *>("statusLabel")->text(), QStringLiteral("CONNECTING"));
        QVERIFY(screen.glow()->orbit());
        QCOMPARE(screen.locationCard()->eyebrow()->text(), QStringLiteral("CONNECTING TO"));
        QCOMPARE(screen.map()->state().label, QStringLiteral("Connecting"));
        QCOMPARE(screen.map()->state().code, QStringLiteral("FR"));
    }

    void rendersNeverRestartThePulseOrTheSpin()
    {
        auto &screen = f->make();
        screen.show();
        screen.controller()->connectToCountry(country("DE", "Germany"), std::nullopt);
        f->settle();
        const auto pulseStart = screen.statusDot()->animations()->startedAt("pulse");
        const auto spinStart = screen.glow()->animations()->startedAt("spin");
        QVERIFY(pulseStart && spinStart);
        QVERIFY(screen.statusDot()->animations()->isTicking());
        f->fake.time.advance(450);
        const double opacity = screen.statusDot()->currentOpacity();
        QVERIFY(opacity < 0.9 && opacity > 0.35); // part-way down
        const auto stroke = screen.glow()->orbitStroke();
        QVERIFY(stroke.first > 0.2);
        QCOMPARE(stroke.second - stroke.first, 0.22); // the arc keeps its length
        screen.render();
        screen.render();
        QCOMPARE(screen.statusDot()->animations()->startedAt("pulse"), pulseStart);
        QCOMPARE(screen.glow()->animations()->startedAt("spin"), spinStart);

        // Connected: both stop, and nothing ticks for them any more.
        f->engine->completeDial();
        f->settle();
        QVERIFY(!screen.statusDot()->animations()->has("pulse"));
        QVERIFY(!screen.glow()->animations()->has("spin"));
        QVERIFY(!screen.statusDot()->animations()->isTicking());
        QCOMPARE(screen.statusDot()->currentOpacity(), 1.0);
    }

    // Nothing animates that nobody sees: minimised or hidden, every frame timer of the screen
    // stops; shown again, they run on from where the clock says.
    void animationsStopWhileTheWindowIsHiddenOrMinimised_data()
    {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("minimised") << true;
        QTest::newRow("hidden") << false;
    }

    void animationsStopWhileTheWindowIsHiddenOrMinimised()
    {
        QFETCH(bool, minimise);
        auto &screen = f->make();
        screen.resize(1040, 680);
        screen.show();
        screen.controller()->connectToCountry(country("DE", "Germany"), std::nullopt);
        f->settle();
        auto ticking = [&] {
            return QList<bool>{screen.statusDot()->animations()->isTicking(),
                               screen.glow()->animations()->isTicking(),
                               screen.map()->animator().timerRunning()};
        };
        QCOMPARE(ticking(), (QList<bool>{true, true, true}));

        if (minimise)
            screen.showMinimized();
        else
            screen.hide();
        QCOMPARE(ticking(), (QList<bool>{false, false, false}));
        const double pulse = screen.map()->state().pulse;
        f->fake.time.advance(700);
        QCOMPARE(screen.map()->state().pulse, pulse);

        if (minimise)
            screen.showNormal();
        else
            screen.show();
        QCOMPARE(ticking(), (QList<bool>{true, true, true}));
        f->fake.time.advance(16);
        QVERIFY(screen.map()->state().pulse != pulse);
    }

    // The connected clock is for the eye too: hidden or minimised it stops, and shown again it
    // reads the time at once.
    void clockStopsWhileTheWindowIsHiddenOrMinimised_data()
    {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("minimised") << true;
        QTest::newRow("hidden") << false;
    }

    void clockStopsWhileTheWindowIsHiddenOrMinimised()
    {
        QFETCH(bool, minimise);
        f->fake.http.hold("GET", kEcho);
        auto &screen = f->make();
        screen.resize(1040, 680);
        screen.show();
        f->connectTo(country("DE", "Germany"));
        QVERIFY(screen.isTickerRunning());
        auto *status = screen.findChild<OstrelLabel *>("statusLabel");

        if (minimise)
            screen.showMinimized();
        else
            screen.hide();
        QVERIFY(!screen.isTickerRunning());
        const QString frozen = status->text();
        f->fake.time.advance(65 * 1000);
        QCOMPARE(status->text(), frozen);
        // A change of state while hidden does not start it either.
        screen.render();
        QVERIFY(!screen.isTickerRunning());

        if (minimise)
            screen.showNormal();
        else
            screen.show();
        QVERIFY(screen.isTickerRunning());
        QVERIFY2(status->text().startsWith(QStringLiteral("PROTECTED · 00:01:0")), qPrintable(status->text()));
    }

    void clockTicksWhileConnectedAndStopsAfter()
    {
        f->fake.http.hold("GET", kEcho);
        auto &screen = f->make();
        f->connectTo(country("DE", "Germany"));
        QVERIFY(screen.isTickerRunning());
        f->fake.time.advance(3725 * 1000);
        QCOMPARE(screen.findChild<OstrelLabel *>("statusLabel")->text(),
                 QStringLiteral("PROTECTED · 01:02:05"));
        // The clock is for the eye; a screen reader is not told every second.
        QCOMPARE(screen.findChild<OstrelLabel *>("statusLabel")->accessibleName(), QStringLiteral("Protected"));
        QCOMPARE(screen.controller()->secureSince(), f->fake.time.now().addSecs(-3725));

        screen.controller()->powerTapped();
        f->settle();
        QCOMPARE(screen.controller()->renderState(), ConnectRules::RenderState::Idle);
        QVERIFY(!screen.isTickerRunning());
        QVERIFY(!screen.controller()->secureSince());
        f->fake.time.advance(5000);
        QCOMPARE(screen.findChild<OstrelLabel *>("statusLabel")->text(), QStringLiteral("NOT CONNECTED"));
    }

    // ---- the tunnel address -------------------------------------------------------------------

    void echoAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("accepted"); // empty: dropped
        QTest::newRow("address with line break") << QByteArray("203.0.113.7\n") << 200 << "203.0.113.7";
        QTest::newRow("45 characters") << QByteArray(45, 'a') << 200 << QString(45, QLatin1Char('a'));
        QTest::newRow("46 characters") << QByteArray(46, 'a') << 200 << "";
        QTest::newRow("45 after trimming") << QByteArray("  ") + QByteArray(45, 'b') + "\r\n"
                                           << 200 << QString(45, QLatin1Char('b'));
        QTest::newRow("blank") << QByteArray(" \n") << 200 << "";
        QTest::newRow("empty") << QByteArray() << 200 << "";
        QTest::newRow("any status") << QByteArray("198.51.100.2") << 503 << "198.51.100.2";
        QTest::newRow("markup stays text") << QByteArray("<b>1.2.3.4</b>") << 200 << "<b>1.2.3.4</b>";
    }
    void echoAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(QString, accepted);
        f->fake.http.on("GET", kEcho, FakeHttp::text(httpStatus, body));
        auto &screen = f->make();
        QCOMPARE(f->fake.http.count("GET", kEcho), 0); // never while unprotected
        f->connectTo(country("DE", "Germany"));
        QCOMPARE(screen.controller()->tunnelIp(), accepted);
        const HttpRequest request = f->fake.http.last(kEcho);
        QCOMPARE(request.timeoutMs, 8000);
        QVERIFY(!request.hasHeader("Authorization"));
        OstrelLabel *ip = screen.ipTile()->valueLabel();
        if (accepted.isEmpty()) {
            QCOMPARE(ip->text(), QStringLiteral("Checking…"));
            QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(),
                     QStringLiteral("Encrypted with IKEv2"));
        } else {
            QCOMPARE(ip->text(), accepted);
            QCOMPARE(ip->textFormat(), Qt::PlainText);
            QCOMPARE(textColor(ip), dark(OstrelTheme::ink()));
            QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(),
                     QStringLiteral("Seen as %1 · IKEv2").arg(accepted));
        }
    }

    // The screen names the protocol the SDK says it dialled, which need not be the one chosen (the
    // rules fall back to IKEv2 where the choice is not offered); until it says, the choice.
    void protocolShownIsTheDialledOne_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("dialled"); // "" : the SDK says nothing
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("chosen"); // the choice as shown
        QTest::newRow("IPSec chosen, not offered: IKEv2 dialled") << "IPSec" << "IKEV2" << "IKEv2" << "IPSec";
        QTest::newRow("OpenVPN chosen: TCP dialled") << "OpenVPN" << "TCP" << "OpenVPN TCP" << "OpenVPN";
        QTest::newRow("Automatic: IPSec dialled") << "Automatic" << "IPSEC" << "IPSec" << "IKEv2";
        QTest::newRow("nothing said: the choice") << "OpenVPN" << "" << "OpenVPN" << "OpenVPN";
    }
    void protocolShownIsTheDialledOne()
    {
        QFETCH(QString, setting);
        QFETCH(QString, dialled);
        QFETCH(QString, shown);
        QFETCH(QString, chosen);
        f->fake.defaults.setValue(QStringLiteral("OstrelProtocolName"), setting);
        f->fake.http.hold("GET", kEcho);
        auto &screen = f->make();
        const auto subline = [&] { return screen.findChild<OstrelLabel *>("subline")->text(); };
        const auto tile = [&] { return screen.protocolTile()->valueLabel()->text(); };
        const AtomCountry germany = country("DE", "Germany", {}, {ikev2(), udp()});
        screen.controller()->connectToCountry(germany, std::nullopt);
        f->settle();
        QCOMPARE(subline(), QStringLiteral("Establishing %1 tunnel…").arg(chosen));
        if (!dialled.isEmpty()) {
            AtomConnectionDetails details;
            details.setProtocol(dialled);
            f->engine->emitConnectionDetails(details);
            f->settle();
            // Heard while connecting: the screen says so before the tunnel is up.
            QCOMPARE(subline(), QStringLiteral("Establishing %1 tunnel…").arg(shown));
        }
        f->engine->completeDial();
        f->settle();
        QCOMPARE(subline(), QStringLiteral("Encrypted with %1").arg(shown));
        QCOMPARE(tile(), shown);

        // The next dial names nothing it has not been told of.
        f->vpn.disconnect();
        f->advance(5000);
        QCOMPARE(f->status(), VPNManager::Disconnected);
        screen.controller()->connectToCountry(germany, std::nullopt);
        f->settle();
        QCOMPARE(subline(), QStringLiteral("Establishing %1 tunnel…").arg(chosen));
    }

    void echoAfterTheTunnelWentDownIsDropped()
    {
        f->fake.http.hold("GET", kEcho);
        auto &screen = f->make();
        f->connectTo(country("DE", "Germany"));
        QVERIFY(f->fake.http.pendingCount() >= 1);
        screen.controller()->powerTapped();
        f->settle();
        QCOMPARE(f->status(), VPNManager::Disconnected);
        while (f->fake.http.release(FakeHttp::text(200, "203.0.113.7"), kEcho)) {
        }
        f->settle();
        QVERIFY(screen.controller()->tunnelIp().isEmpty());
        QCOMPARE(screen.ipTile()->valueLabel()->text(), QStringLiteral("Not connected"));
    }

    void eachConnectionLearnsItsAddressAgain()
    {
        f->fake.http.on("GET", kEcho, FakeHttp::text(200, "203.0.113.7"));
        auto &screen = f->make();
        f->connectTo(country("DE", "Germany"));
        QCOMPARE(screen.controller()->tunnelIp(), QStringLiteral("203.0.113.7"));
        const int asked = f->fake.http.count("GET", kEcho);
        screen.render(); // known: no new request
        f->settle();
        QCOMPARE(f->fake.http.count("GET", kEcho), asked);

        screen.controller()->powerTapped();
        f->settle();
        QVERIFY(screen.controller()->tunnelIp().isEmpty());
        f->fake.http.on("GET", kEcho, FakeHttp::text(200, "198.51.100.9"));
        screen.controller()->quickConnect();
        f->settle();
        f->engine->completeDial();
        f->settle();
        QCOMPARE(screen.controller()->tunnelIp(), QStringLiteral("198.51.100.9"));
    }

    // ---- network watch --------------------------------------------------------------------------

    void networkNameInTheIdleSubline_data()
    {
        QTest::addColumn<bool>("wifi");
        QTest::addColumn<bool>("wired");
        QTest::addColumn<QString>("subline");
        QTest::newRow("wifi") << true << false << "Wi-Fi can see your traffic and IP";
        QTest::newRow("wifi and ethernet") << true << true << "Wi-Fi can see your traffic and IP";
        QTest::newRow("ethernet") << false << true << "Ethernet can see your traffic and IP";
        QTest::newRow("other") << false << false << "This network can see your traffic and IP";
    }
    void networkNameInTheIdleSubline()
    {
        QFETCH(bool, wifi);
        QFETCH(bool, wired);
        QFETCH(QString, subline);
        auto &screen = f->make();
        QVERIFY(f->network.started);
        f->network.setPath(NetworkPath{true, wifi, wired});
        QCOMPARE(screen.findChild<OstrelLabel *>("subline")->text(), subline);
    }

    void wifiAlreadyUpAtStartNeverAutoConnects()
    {
        f->fake.defaults.setValue("OstrelAutoConnectWifi", true);
        auto &screen = f->make();
        QCOMPARE(screen.controller()->wifiState(), ConnectController::WifiState::Unknown);
        f->network.setWifi(true);
        f->network.setWifi(true);
        QCOMPARE(screen.controller()->wifiState(), ConnectController::WifiState::Usable);
        f->advance(10000);
        QVERIFY(f->engine->dials().isEmpty());
    }

    void wifiComingBackAutoConnectsThreeSecondsLater()
    {
        f->fake.defaults.setValue("OstrelAutoConnectWifi", true);
        auto &screen = f->make();
        f->network.setWifi(true);
        f->network.setWifi(false);
        QCOMPARE(screen.controller()->wifiState(), ConnectController::WifiState::Unusable);
        f->network.setWifi(true);
        f->advance(2900);
        QVERIFY(f->engine->dials().isEmpty());
        f->advance(200);
        QCOMPARE(f->dialledCodes(), QStringList{"FR"});
    }

    void wifiLostAgainWithinThreeSecondsDoesNothing()
    {
        f->fake.defaults.setValue("OstrelAutoConnectWifi", true);
        f->make();
        f->network.setWifi(false);
        f->network.setWifi(true);
        f->advance(1000);
        f->network.setWifi(false);
        f->advance(5000);
        QVERIFY(f->engine->dials().isEmpty());
    }

    void wifiAutoConnectNeedsTheSettingAnIdleVpnAndASession_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("connectedFirst");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("dials");
        QTest::newRow("all given") << true << false << true << 1;
        QTest::newRow("setting off") << false << false << true << 0;
        QTest::newRow("already connected") << true << true << true << 1; // only the first dial
        QTest::newRow("signed out") << true << false << false << 0;
    }
    void wifiAutoConnectNeedsTheSettingAnIdleVpnAndASession()
    {
        QFETCH(bool, setting);
        QFETCH(bool, connectedFirst);
        QFETCH(bool, signedIn);
        QFETCH(int, dials);
        f->fake.defaults.setValue("OstrelAutoConnectWifi", setting);
        if (!signedIn)
            f->session.setLoginStatus(false);
        f->make();
        if (connectedFirst)
            f->connectTo(country("DE", "Germany"));
        f->network.setWifi(false);
        f->network.setWifi(true);
        f->advance(4000);
        QCOMPARE(f->engine->dials().size(), dials);
    }

    // ---- layout ---------------------------------------------------------------------------------

    void columnAndMapPlacement()
    {
        auto &screen = f->make();
        screen.show();
        screen.resize(811, 680);
        QWidget *column = screen.column();
        QCOMPARE(column->width(), 440);
        QCOMPARE(column->x(), (811 - 440) / 2);
        QCOMPARE(column->geometry().bottom() + 1, 680 - 40);
        QVERIFY(column->y() >= 60);
        QCOMPARE(static_cast<QWidget *>(screen.map())->geometry(), screen.rect());
        const double top = column->y();
        QCOMPARE(screen.map()->state().anchorY, std::max(90.0, 0.55 * top));
        QCOMPARE(screen.map()->state().fitRect, QRectF(60, 40, 811 - 120, top - 64));
        QCOMPARE(screen.locationCard()->width(), 440);
        QCOMPARE(screen.protocolTile()->width(), screen.ipTile()->width());
        QCOMPARE(screen.ipTile()->x() - screen.protocolTile()->geometry().right() - 1, 10);

        // A short window keeps the column 60 below the top.
        screen.resize(700, 400);
        QCOMPARE(screen.column()->y(), 60);
        QCOMPARE(screen.map()->state().fitRect.height(), 80.0);
        QCOMPARE(screen.map()->state().anchorY, 90.0);
    }

    // A service message over the map never hides the pinned place: the pin and the label above
    // it stay below the banner, whose height follows its text; once it goes, the map has the
    // whole top again.
    void bannerLeavesThePinInSight_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("title only") << QString();
        QTest::newRow("long body") << QStringLiteral(
            "Your card expires at the end of the month. Update it to keep your plan running without "
            "a break, and to keep every device you use protected.");
    }
    void bannerLeavesThePinInSight()
    {
        QFETCH(QString, body);
        auto &screen = reach(QStringLiteral("idle"));
        screen.show();
        screen.resize(1040, 680);
        OstrelMapView *map = screen.map();
        QPointF place;
        QVERIFY(QTest::qWaitFor([&] {
            f->settle();
            return map->project(&place);
        }, 10000));
        QJsonObject message{{"id", "m1"}, {"title", "Card expiring"}, {"screen", "billing"}};
        if (!body.isEmpty())
            message.insert("body", body);
        screen.controller()->showMessage(message);
        ConnectMessageBanner *banner = screen.banner();
        QVERIFY(banner);
        f->advance(3000);
        const MapViewState &st = map->state();
        const QPointF pin = MapCamera::toView(place, map->anchor(), st.baseScale * st.zoom, st.focus);
        // The pin's dot and the label's pill, which starts 29 above the pin and reaches right.
        const QRectF marked(pin.x() - 16, pin.y() - 29, 200, 45);
        QVERIFY2(!marked.intersects(QRectF(banner->geometry())),
                 qPrintable(QString("pin at %1,%2 under the banner ending at %3")
                                .arg(pin.x()).arg(pin.y()).arg(banner->geometry().bottom())));
        QVERIFY(st.fitRect.top() > banner->geometry().bottom() + 29);

        banner->dismissButton()->click();
        QVERIFY(!screen.banner());
        QCOMPARE(map->state().fitRect.top(), 40.0);
    }

private:
    MainViewController &reach(const QString &state)
    {
        if (state == QLatin1String("idle")) {
            // A remembered choice, nothing dialled.
            f->fake.defaults.setValue("OstrelRecentLocationCode", "DE");
            f->fake.defaults.setValue("OstrelRecentLocationName", "Germany - Frankfurt");
            f->fake.defaults.setValue("OstrelRecentLocationCity", "Frankfurt");
            f->fake.defaults.setValue(
                "OstrelRecentLocations",
                QVariantList{QVariantMap{{"code", "DE"}, {"name", "Germany"}, {"city", "Frankfurt"}}});
        }
        auto &screen = f->make();
        const AtomCountry germany = country("DE", "Germany", {"Frankfurt", "Berlin"});
        if (state == QLatin1String("idle")) {
            screen.render();
        } else if (state == QLatin1String("connecting")) {
            screen.controller()->connectToCountry(germany, AtomCity("Frankfurt"));
        } else if (state == QLatin1String("connected")) {
            f->connectTo(germany, AtomCity("Frankfurt"));
        } else if (state == QLatin1String("disconnecting")) {
            f->connectTo(germany, AtomCity("Frankfurt"));
            f->engine->setHoldTeardown(true);
            screen.controller()->powerTapped();
        } else if (state == QLatin1String("failed")) {
            screen.controller()->connectToCountry(germany, AtomCity("Frankfurt"));
            f->settle();
            f->engine->failDial();
        }
        f->settle();
        return screen;
    }

    std::unique_ptr<ConnectFixture> f;
};

QTEST_MAIN(TestConnectView)
#include "tst_connect_view.moc"
