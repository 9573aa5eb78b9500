// Renders the Locations pane at the size the shell gives a section (1040 × 680 less the 229-point
// sidebar) into PNG files under <build>/locations-renders, in both appearances: browsing with
// recents and a chosen city, searching, an open country, and waiting for the list. Checks the
// background, that no name in sight is cut short, and where the marks are drawn.

#include "locationsfixture.h"
#include "support/pixels.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>

class TestLocationsRender : public QObject
{
    Q_OBJECT
private slots:
    void renders_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        for (const char *state : {"browse", "search-sao", "search-united", "open-us", "loading"}) {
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
        LocationsFixture f(dark);
        QList<AtomCountry> countries = standardCountries();
        countries << place("NL", "Netherlands", {"Amsterdam", "Rotterdam"})
                  << place("CH", "Switzerland", {"Zürich", "Geneva"})
                  << place("SG", "Singapore", {"Singapore"})
                  << place("BA", "Bosnia and Herzegovina", {"Sarajevo"})
                  << place("PT", "Portugal", {"Lisbon", "Porto"});
        f.engine->setInventory(state == "loading" ? std::nullopt
                                                  : std::optional(inventoryOf(countries, "FR", "Paris")));
        const bool usChosen = state == "open-us";
        f.fake.defaults.setValue("OstrelRecentLocationCode", usChosen ? "US" : "DE");
        f.fake.defaults.setValue("OstrelRecentLocationName", usChosen ? "United States" : "Germany - Berlin");
        f.fake.defaults.setValue("OstrelRecentLocationCity", usChosen ? "" : "Berlin");
        f.fake.defaults.setValue(
            "OstrelRecentLocations",
            QVariantList{QVariantMap{{"code", "DE"}, {"name", "Germany"}, {"city", "Berlin"}},
                         QVariantMap{{"code", "JP"}, {"name", "Japan"}, {"city", ""}}});
        LocationsPaneViewController &pane = f.make();
        if (state == "search-sao")
            f.type("sao");
        else if (state == "search-united")
            f.type("united");
        else if (state == "open-us")
            f.click(f.indexOf("United States"), true);
        f.pane->table()->verticalScrollBar()->setValue(0);
        f.advance(1100); // the scroller hides

        const QImage image = pane.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QString dir = qEnvironmentVariable("OSTREL_BINARY_DIR") + QStringLiteral("/locations-renders");
        QDir().mkpath(dir);
        QVERIFY(
            image.save(QStringLiteral("%1/locations-%2-%3.png").arg(dir, state, dark ? "dark" : "light")));

        QVERIFY(near(pixelAt(image, &pane, &pane, QPoint(4, 4)), OstrelTheme::screen().resolved(dark)));
        QCOMPARE(pane.status()->isVisible(), state == "loading");

        LocationsTable *table = pane.table();
        for (int row : table->rowsWithViews()) {
            auto *view = qobject_cast<OstrelLocationRowView *>(table->viewAtRow(row));
            QVERIFY(view);
            QVERIFY(view->isVisible());
            QCOMPARE(view->title()->displayedText(), view->title()->text());
            if (view->subtitle())
                QCOMPARE(view->subtitle()->displayedText(), view->subtitle()->text());
            if (view->mark() == OstrelLocationRowView::Mark::Checkmark) {
                // The checkmark is drawn in redInk.
                OstrelImageView *mark = view->markView();
                bool found = false;
                const QColor ink = OstrelTheme::redInk().resolved(dark);
                for (int x = 0; x < mark->width() && !found; ++x)
                    for (int y = 0; y < mark->height() && !found; ++y)
                        found = near(pixelAt(image, &pane, mark, QPoint(x, y)), ink, 40);
                QVERIFY2(found, qPrintable(view->row().title));
            }
        }
        if (state == "open-us") {
            QCOMPARE(pane.expandedCode(), QStringLiteral("US"));
            // The whole United States is chosen: the country and its three cities are marked.
            int marked = 0;
            for (int row : table->rowsWithViews())
                marked += qobject_cast<OstrelLocationRowView *>(table->viewAtRow(row))->mark() ==
                          OstrelLocationRowView::Mark::Checkmark;
            QCOMPARE(marked, 4);
        }
    }

    // Made in the dark appearance, then switched to light without a rebuild: every row follows.
    void followsAnAppearanceSwitch()
    {
        LocationsFixture f(true);
        LocationsPaneViewController &pane = f.make();
        f.themeDefaults.setValue(SettingsKeys::DarkMode, false);
        OstrelTheme::applyAppearance();
        const QImage image = pane.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(near(pixelAt(image, &pane, &pane, QPoint(4, 4)), OstrelTheme::screen().resolved(false)));
        OstrelLocationRowView *row = f.viewOf(f.indexOf("Germany"));
        QCOMPARE(row->title()->palette().color(QPalette::WindowText), OstrelTheme::ink().resolved(false));
        QCOMPARE(row->subtitle()->palette().color(QPalette::WindowText),
                 OstrelTheme::faint().resolved(false));
        QCOMPARE(pane.search()->palette().color(QPalette::PlaceholderText),
                 OstrelTheme::faint().resolved(false));
        // The separator under the entry is the light hairline over the light background.
        const QColor line = pixelAt(image, &pane, row, QPoint(200, row->height() - 1));
        QVERIFY2(line.lightness() < OstrelTheme::screen().resolved(false).lightness(),
                 qPrintable(line.name()));
    }
};

QTEST_MAIN(TestLocationsRender)
#include "tst_locations_render.moc"
#include "platform/settingskeys.h"
