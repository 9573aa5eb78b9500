// The Locations pane over a real connect screen (fake SDK engine, virtual time): the entries while
// browsing and searching, the marks, opening countries, clicks that connect through the connect
// screen, the status line until the countries arrive, and the rebuild when the pane appears.

#include "locationsfixture.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

const QStringList kRecommendedBlock{"H Recommended",
                                    "F Fastest available · Picks the quickest server for you",
                                    "C United States · 3 cities",
                                    "C United Kingdom · London",
                                    "C Canada · 2 cities",
                                    "C Germany · 3 cities",
                                    "C France · Paris"};
const QStringList kAllBlock{"H All locations", "C Åland Islands · Fastest server", "C Brazil · 2 cities",
                            "C Japan · Tokyo"};

QVariantMap recent(const QString &code, const QString &name, const QString &city)
{
    return {{"code", code}, {"name", name}, {"city", city}};
}

} // namespace

class TestLocationsPane : public QObject
{
    Q_OBJECT
private slots:
    void browsing_data()
    {
        QTest::addColumn<QList<AtomCountry>>("countries");
        QTest::addColumn<QVariantList>("recents");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("recommended on top, never again under all locations")
            << standardCountries() << QVariantList{} << kRecommendedBlock + kAllBlock;

        QTest::newRow("recents: usable ones in order, with cities, lower-case codes")
            << standardCountries()
            << QVariantList{recent("BR", "Brazil", "São Paulo"), recent("de", "Germany", ""),
                            recent("XX", "Atlantis", ""), QVariant(QStringLiteral("junk")),
                            QVariantMap{{"code", 7}, {"city", ""}}}
            << kRecommendedBlock +
                   QStringList{"H Recent", "c São Paulo · Brazil · Recent", "C Germany · Recent"} + kAllBlock;

        QTest::newRow("no usable recent: no Recent header")
            << standardCountries() << QVariantList{recent("XX", "Atlantis", ""), QVariant(3)}
            << kRecommendedBlock + kAllBlock;

        QTest::newRow("none of the recommended codes")
            << QList<AtomCountry>{place("JP", "Japan", {"Tokyo", "Osaka"}), place("AX", "Åland Islands")}
            << QVariantList{}
            << QStringList{"H Recommended", "F Fastest available · Picks the quickest server for you",
                           "H All locations", "C Åland Islands · Fastest server", "C Japan · 2 cities"};
    }
    void browsing()
    {
        QFETCH(QList<AtomCountry>, countries);
        QFETCH(QVariantList, recents);
        QFETCH(QStringList, expected);
        LocationsFixture f;
        f.engine->setInventory(inventoryOf(countries));
        f.fake.defaults.setValue("OstrelRecentLocations", recents);
        f.make();
        QCOMPARE(f.lines(), expected);
        QVERIFY(!f.pane->isSearching());
        // Each entry has the height of its kind, one after the other.
        LocationsTable *table = f.pane->table();
        int top = 0;
        for (int i = 0; i < f.pane->rows().size(); ++i) {
            const OstrelLocationRow &row = f.pane->rows()[i];
            const int height = row.kind == OstrelLocationRow::Header                  ? 40
                               : row.kind == OstrelLocationRow::City && !row.subtitle ? 44
                                                                                      : 60;
            QCOMPARE(table->rectOfRow(i), QRect(0, top, table->viewport()->width(), height));
            top += height;
        }
    }

    void searching_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected"); // empty: the same as browsing
        QTest::newRow("a city without its accent") << "sao" << QStringList{"c São Paulo · Brazil"};
        QTest::newRow("surrounding spaces are ignored") << "  SAO " << QStringList{"c São Paulo · Brazil"};
        QTest::newRow("countries in name order")
            << "united" << QStringList{"C United Kingdom · London", "C United States · 3 cities"};
        QTest::newRow("a country, then its matching cities")
            << "mexico" << QStringList{"C Mexico · 2 cities", "c Mexico City · Mexico"};
        QTest::newRow("countries and cities interleaved") << "an"
                                                          << QStringList{"C Åland Islands · Fastest server",
                                                                         "c Rio de Janeiro · Brazil",
                                                                         "C Canada · 2 cities",
                                                                         "C France · Paris",
                                                                         "C Germany · 3 cities",
                                                                         "c Frankfurt · Germany",
                                                                         "C Japan · Tokyo",
                                                                         "c Cancún · Mexico",
                                                                         "C Netherlands · 2 cities",
                                                                         "c Los Angeles · United States"};
        QTest::newRow("cities in the country's own order")
            << "DAM" << QStringList{"c Rotterdam · Netherlands", "c Amsterdam · Netherlands"};
        QTest::newRow("nothing matches") << "zzz" << QStringList{"H No matches"};
        QTest::newRow("only spaces is no search") << "   " << QStringList{};
    }
    void searching()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        LocationsFixture f;
        f.engine->setInventory(inventoryOf(standardCountries()
                                           << place("MX", "Mexico", {"Mexico City", "Cancún"})
                                           << place("NL", "Netherlands", {"Rotterdam", "Amsterdam"})));
        f.make();
        const QStringList browsing = f.lines();
        f.type(query);
        if (expected.isEmpty()) {
            QCOMPARE(f.lines(), browsing);
            QVERIFY(!f.pane->isSearching());
        } else {
            QCOMPARE(f.lines(), expected);
            QVERIFY(f.pane->isSearching());
        }
        f.type(QString());
        QCOMPARE(f.lines(), browsing);
    }

    void countriesOpenOneAtATime()
    {
        LocationsFixture f;
        f.make();
        f.click(f.indexOf("United States"), true);
        QCOMPARE(f.pane->expandedCode(), QStringLiteral("US"));
        const int us = f.indexOf("United States");
        QCOMPARE(f.lines().mid(us, 4),
                 (QStringList{"C United States · 3 cities", "c Chicago", "c Los Angeles", "c New York"}));
        QCOMPARE(f.pane->table()->rectOfRow(us + 1).height(), 44);
        QCOMPARE(f.viewOf(us)->mark(), OstrelLocationRowView::Mark::ChevronUp);
        QCOMPARE(f.viewOf(f.indexOf("Canada"))->mark(), OstrelLocationRowView::Mark::ChevronDown);

        // Opening Germany closes the United States.
        f.click(f.indexOf("Germany"), true);
        QCOMPARE(f.pane->expandedCode(), QStringLiteral("DE"));
        QCOMPARE(f.indexOf("Chicago"), -1);
        const int de = f.indexOf("Germany");
        QCOMPARE(f.lines().mid(de + 1, 3), (QStringList{"c Berlin", "c Frankfurt", "c Munich"}));

        // While searching no country shows its cities or a chevron; the open one is back afterwards.
        f.type("germ");
        QCOMPARE(f.lines(), QStringList{"C Germany · 3 cities"});
        QCOMPARE(f.viewOf(0)->mark(), OstrelLocationRowView::Mark::None);
        f.type("   ");
        QCOMPARE(f.viewOf(f.indexOf("Germany"))->mark(), OstrelLocationRowView::Mark::ChevronUp);
        // A search of spaces is no search: the chevron still closes the country.
        f.click(f.indexOf("Germany"), true);
        QCOMPARE(f.pane->expandedCode(), QString());
        QCOMPARE(f.indexOf("Berlin"), -1);
        QVERIFY(f.shellCalls.isEmpty());
        QVERIFY(f.engine->dialledLocations().isEmpty());
    }

    void chevronAreaIsTheRightmost56Points()
    {
        LocationsFixture f;
        f.make();
        const int width = f.pane->table()->viewport()->width();
        f.clickAt(f.indexOf("Canada"), width - 56);
        QCOMPARE(f.pane->expandedCode(), QStringLiteral("CA"));
        QVERIFY(f.engine->dialledLocations().isEmpty());
        f.clickAt(f.indexOf("Canada"), width - 57);
        QCOMPARE(f.pane->expandedCode(), QStringLiteral("CA"));
        QCOMPARE(f.engine->dialledLocations(), QStringList{"CA"});
    }

    void clicks_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("open");  // a country code to open first
        QTest::addColumn<QString>("entry"); // the title of the entry clicked
        QTest::addColumn<bool>("chevronArea");
        QTest::addColumn<QString>("dialled"); // empty: no dial and no section change
        QTest::newRow("country name: whole country") << ""
                                                     << ""
                                                     << "Germany" << false << "DE";
        QTest::newRow("country with one city: that city") << ""
                                                          << ""
                                                          << "United Kingdom" << false << "GB/London";
        QTest::newRow("chevron area of a one-city country connects")
            << ""
            << ""
            << "United Kingdom" << true << "GB/London";
        QTest::newRow("chevron area of a country without cities") << ""
                                                                  << ""
                                                                  << "Åland Islands" << true << "AX";
        QTest::newRow("city under an open country") << ""
                                                    << "DE"
                                                    << "Berlin" << false << "DE/Berlin";
        QTest::newRow("recent city") << ""
                                     << ""
                                     << "São Paulo · Brazil" << false << "BR/São Paulo";
        QTest::newRow("fastest available: the recommended location")
            << ""
            << ""
            << "Fastest available" << false << "FR/Paris";
        QTest::newRow("city found by search") << "sao"
                                              << ""
                                              << "São Paulo" << false << "BR/São Paulo";
        QTest::newRow("chevron area while searching connects") << "germany"
                                                               << ""
                                                               << "Germany" << true << "DE";
        QTest::newRow("header") << ""
                                << ""
                                << "Recommended" << false << "";
        QTest::newRow("no matches") << "zzz"
                                    << ""
                                    << "No matches" << false << "";
    }
    void clicks()
    {
        QFETCH(QString, search);
        QFETCH(QString, open);
        QFETCH(QString, entry);
        QFETCH(bool, chevronArea);
        QFETCH(QString, dialled);
        LocationsFixture f;
        f.fake.defaults.setValue("OstrelRecentLocations", QVariantList{recent("BR", "Brazil", "São Paulo")});
        f.make();
        if (!open.isEmpty()) {
            f.click(f.indexOf(open == "DE" ? "Germany" : open), true);
            QCOMPARE(f.pane->expandedCode(), open);
        }
        f.type(search);
        f.click(f.indexOf(entry), chevronArea);
        if (dialled.isEmpty()) {
            QVERIFY(f.shellCalls.isEmpty());
            QVERIFY(f.engine->dialledLocations().isEmpty());
            return;
        }
        // The shell shows the connect screen first, then the connect screen dials.
        QCOMPARE(f.shellCalls, QStringList{"showSection 0 while none"});
        QCOMPARE(f.engine->dialledLocations(), QStringList{dialled});
        const QString code = dialled.section('/', 0, 0);
        const QString city = dialled.section('/', 1);
        QCOMPARE(f.screen->controller()->selectedCountry()->country(), code);
        QCOMPARE(f.screen->controller()->selectedCity() ? f.screen->controller()->selectedCity()->name()
                                                        : QString(),
                 city);
        QVERIFY(f.app.calls.isEmpty());
    }

    void withoutAShellHookThePaneStillConnects()
    {
        LocationsFixture f;
        f.make(false);
        f.click(f.indexOf("France"));
        // Nothing goes round through the application delegate.
        QVERIFY(f.app.calls.isEmpty());
        QCOMPARE(f.engine->dialledLocations(), QStringList{"FR/Paris"});
    }

    // Assistive technology presses an entry as a click on its name: a country connects, it does
    // not open.
    void accessiblePressConnects()
    {
        LocationsFixture f;
        f.make();
        OstrelLocationRowView *view = f.viewOf(f.indexOf("Germany"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Germany, 3 cities"));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        f.settle();
        QCOMPARE(f.shellCalls, QStringList{"showSection 0 while none"});
        QCOMPARE(f.engine->dialledLocations(), QStringList{"DE"});
        QCOMPARE(f.pane->expandedCode(), QString());
    }

    void marks_data()
    {
        QTest::addColumn<QString>("city"); // the remembered city, "" for the whole country
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("whole country")
            << "" << QStringList{"Germany", "Berlin", "Frankfurt", "Munich", "Germany", "Berlin · Germany"};
        QTest::newRow("city") << "berlin" << QStringList{"Berlin", "Berlin · Germany"};
    }
    void marks()
    {
        QFETCH(QString, city);
        QFETCH(QStringList, marked);
        LocationsFixture f;
        // The connect screen restores its choice from the recents at start-up.
        f.fake.defaults.setValue("OstrelRecentLocationCode", "DE");
        f.fake.defaults.setValue("OstrelRecentLocationName", "Germany");
        f.fake.defaults.setValue("OstrelRecentLocationCity", city);
        f.fake.defaults.setValue("OstrelRecentLocations",
                                 QVariantList{recent("DE", "Germany", ""), recent("DE", "Germany", "Berlin"),
                                              recent("FR", "France", "")});
        f.make();
        f.click(f.indexOf("Germany"), true);

        QStringList got;
        for (int i = 0; i < f.pane->rows().size(); ++i) {
            OstrelLocationRowView *view = f.viewOf(i);
            QVERIFY(view);
            const bool checked = view->mark() == OstrelLocationRowView::Mark::Checkmark;
            QCOMPARE(checked, f.pane->isSelected(f.pane->rows()[i]));
            if (checked) {
                QCOMPARE(view->markView()->symbolName(), QStringLiteral("checkmark"));
                got << f.pane->rows()[i].title;
            }
        }
        QCOMPARE(got, marked);
    }

    void statusUntilTheListArrives()
    {
        LocationsFixture f;
        f.engine->setInventory(std::nullopt);
        f.make();
        QVERIFY(f.pane->status()->isVisible());
        QCOMPARE(f.pane->status()->text(), QStringLiteral("Loading locations…"));
        QCOMPARE(f.pane->search()->placeholderText(), QStringLiteral("Search countries and cities"));
        QVERIFY(f.pane->rows().isEmpty());
        f.type("sao");
        QVERIFY(f.pane->rows().isEmpty());

        // The connect screen asks again 5 s later.
        f.engine->setInventory(inventoryOf(standardCountries()));
        f.advance(5000);
        QVERIFY(!f.pane->status()->isVisible());
        QCOMPARE(f.pane->search()->placeholderText(), QStringLiteral("Search 8 countries and cities"));
        QCOMPARE(f.lines(), QStringList{"c São Paulo · Brazil"});
    }

    void appearingRebuildsRecentsAndMarks()
    {
        LocationsFixture f;
        f.make();
        QCOMPARE(f.indexOf("Recent"), -1);
        f.click(f.indexOf("Åland Islands"));
        f.pane->hide();
        // Chosen meanwhile on the connect screen's side: the list is not rebuilt until it shows.
        f.screen->controller()->connectToCountry(place("DE", "Germany"), AtomCity("Munich"));
        f.settle();
        QCOMPARE(f.indexOf("Munich · Germany"), -1);
        f.pane->show();
        QCOMPARE(f.lines().mid(f.indexOf("Recent"), 3),
                 (QStringList{"H Recent", "c Munich · Germany · Recent", "C Åland Islands · Recent"}));
        QCOMPARE(f.viewOf(f.indexOf("Munich · Germany"))->mark(), OstrelLocationRowView::Mark::Checkmark);
        QCOMPARE(f.viewOf(f.indexOf("Åland Islands", OstrelLocationRow::Country))->mark(),
                 OstrelLocationRowView::Mark::None);
    }

    void rowLooks()
    {
        LocationsFixture f;
        f.make();
        f.click(f.indexOf("United States"), true);
        OstrelLocationRowView *header = f.viewOf(0);
        QCOMPARE(header->title()->text(), QStringLiteral("RECOMMENDED"));
        QVERIFY(!header->icon());
        QVERIFY(!header->hasSeparator());
        QCOMPARE(header->title()->geometry().bottom() + 1, header->height() - 8);

        OstrelLocationRowView *fastest = f.viewOf(1);
        QCOMPARE(fastest->icon()->symbolName(), QStringLiteral("bolt.fill"));
        QCOMPARE(fastest->icon()->geometry(), QRect(12, 13, 34, 34));

        OstrelLocationRowView *country = f.viewOf(f.indexOf("United States"));
        QVERIFY(country->icon()->hasImage());
        QCOMPARE(country->title()->x(), 58);
        // Title and second line meet one point below the middle.
        QCOMPARE(country->title()->geometry().bottom() + 1, 31);
        QCOMPARE(country->subtitle()->y(), 31);
        QVERIFY(country->title()->geometry().right() < country->width() - 44);
        QCOMPARE(country->markView()->geometry().right() + 1, country->width() - 16);

        OstrelLocationRowView *city = f.viewOf(f.indexOf("Chicago"));
        QVERIFY(!city->icon());
        QVERIFY(!city->subtitle());
        QCOMPARE(city->title()->x(), 58);
        QCOMPARE(city->title()->font().weight(), QFont::Normal);
        QVERIFY(qAbs(city->title()->geometry().center().y() - city->height() / 2) <= 1);
    }

    void largeListMakesViewsOnlyForRowsInSight()
    {
        LocationsFixture f;
        QList<AtomCountry> many;
        for (int i = 0; i < 60; ++i) {
            QStringList cities;
            if (i % 3 == 0)
                cities << QStringLiteral("Alpha %1").arg(i) << QStringLiteral("Beta %1").arg(i)
                       << QStringLiteral("Gamma %1").arg(i) << QStringLiteral("Delta %1").arg(i);
            many << place(QStringLiteral("Q%1").arg(QChar('A' + i / 26)) + QChar('A' + i % 26),
                          QStringLiteral("Country %1").arg(i, 2, 10, QChar('0')), cities);
        }
        f.engine->setInventory(inventoryOf(many));
        f.make();
        LocationsTable *table = f.pane->table();
        QCOMPARE(table->numberOfRows(), 63);
        const int inSight = table->viewport()->height() / 40 + 2;
        QVERIFY2(table->rowsWithViews().size() <= inSight,
                 qPrintable(QString::number(table->rowsWithViews().size())));
        QCOMPARE(table->rowsWithViews().first(), 0);

        // One notch of the wheel moves the list by its lines of 20 points.
        const QPoint inside = table->viewport()->rect().center();
        QWheelEvent wheel(inside, table->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(table->viewport(), &wheel);
        QCOMPARE(table->scrollOffset(), 20 * QApplication::wheelScrollLines());

        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        QVERIFY(table->viewAtRow(62));
        QVERIFY(!table->viewAtRow(0));
        QVERIFY(table->rowsWithViews().size() <= inSight);
        // Every row in sight has its view, placed where the row is.
        for (int row : table->rowsWithViews())
            QCOMPARE(table->viewAtRow(row)->geometry(), table->visualRectOfRow(row));

        // The scroller shows while the list moves and hides itself a second later.
        QVERIFY(table->scroller()->isVisible());
        f.advance(900);
        QVERIFY(table->scroller()->isVisible());
        f.advance(200);
        QVERIFY(!table->scroller()->isVisible());

        // A reload keeps the position where it still fits.
        const int bottom = table->scrollOffset();
        f.pane->rebuild();
        QCOMPARE(table->scrollOffset(), bottom);
        f.type("Gamma 5");
        QCOMPARE(table->scrollOffset(), 0);
        QCOMPARE(f.lines(), (QStringList{"c Gamma 51 · Country 51", "c Gamma 54 · Country 54",
                                         "c Gamma 57 · Country 57"}));
    }

    void pressOnOneRowReleasedOnAnotherIsNoClick()
    {
        LocationsFixture f;
        f.make();
        LocationsTable *table = f.pane->table();
        const QRect germany = table->visualRectOfRow(f.indexOf("Germany"));
        const QRect france = table->visualRectOfRow(f.indexOf("France"));
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, QPoint(80, germany.center().y()));
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, QPoint(80, france.center().y()));
        f.settle();
        QVERIFY(f.shellCalls.isEmpty());
        QVERIFY(f.engine->dialledLocations().isEmpty());
    }

    // The list from the keyboard alone: Tab or Down from the search field enters it, the arrows
    // walk the entries (headers passed over), Right and Left open and close a country, Return
    // connects, Tab leaves and Shift+Tab comes back to the same entry.
    void keyboard_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focused"); // the entry with the focus, or "search"
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("dialled");
        QTest::newRow("Tab enters on the first entry") << "Tab"
                                                       << "Fastest available"
                                                       << ""
                                                       << "";
        QTest::newRow("Down enters too") << "Down"
                                         << "Fastest available"
                                         << ""
                                         << "";
        QTest::newRow("walk") << "Tab Down Down"
                              << "United Kingdom"
                              << ""
                              << "";
        QTest::newRow("headers passed over") << "Tab Down Down Down Down Down Down"
                                             << "Åland Islands"
                                             << ""
                                             << "";
        QTest::newRow("up stops at the first entry") << "Tab Up Up"
                                                     << "Fastest available"
                                                     << ""
                                                     << "";
        QTest::newRow("end and home") << "Tab End"
                                      << "Japan"
                                      << ""
                                      << "";
        QTest::newRow("home") << "Tab End Home"
                              << "Fastest available"
                              << ""
                              << "";
        // The list shows about nine entries: a page down from the top lands on the last one.
        QTest::newRow("page down") << "Tab PageDown"
                                   << "Japan"
                                   << ""
                                   << "";
        QTest::newRow("page up stops on an entry, not the header above") << "Tab PageDown PageUp"
                                                                         << "Fastest available"
                                                                         << ""
                                                                         << "";
        QTest::newRow("right opens") << "Tab Down Down Down Down Right"
                                     << "Germany"
                                     << "DE"
                                     << "";
        QTest::newRow("into the cities") << "Tab Down Down Down Down Right Down"
                                         << "Berlin"
                                         << "DE"
                                         << "";
        QTest::newRow("left on a city closes its country") << "Tab Down Down Down Down Right Down Left"
                                                           << "Germany"
                                                           << ""
                                                           << "";
        QTest::newRow("left closes") << "Tab Down Down Down Down Right Left"
                                     << "Germany"
                                     << ""
                                     << "";
        QTest::newRow("a single city does not open") << "Tab Down Down Right"
                                                     << "United Kingdom"
                                                     << ""
                                                     << "";
        QTest::newRow("return connects a city") << "Tab Down Down Down Down Right Down Down Return"
                                                << "Frankfurt"
                                                << "DE"
                                                << "DE/Frankfurt";
        QTest::newRow("return connects a country") << "Tab Down Down Down Down Return"
                                                   << "Germany"
                                                   << ""
                                                   << "DE";
        QTest::newRow("space connects the fastest") << "Tab Space"
                                                    << "Fastest available"
                                                    << ""
                                                    << "FR/Paris";
        QTest::newRow("tab leaves") << "Tab Down Tab"
                                    << "search"
                                    << ""
                                    << "";
        QTest::newRow("shift tab comes back") << "Tab Down Tab Backtab"
                                              << "United States"
                                              << ""
                                              << "";
    }
    void keyboard()
    {
        QFETCH(QString, keys);
        QFETCH(QString, focused);
        QFETCH(QString, open);
        QFETCH(QString, dialled);
        LocationsFixture f;
        f.make();
        QApplication::setActiveWindow(f.pane.get());
        QVERIFY(QTest::qWaitForWindowActive(f.pane.get()));
        f.pane->search()->setFocus(Qt::OtherFocusReason);
        for (const QString &name : keys.split(' ')) {
            QWidget *target = QApplication::focusWidget();
            QVERIFY(target);
            if (name == "Backtab") {
                QTest::keyClick(target, Qt::Key_Tab, Qt::ShiftModifier);
            } else {
                static const QHash<QString, Qt::Key> kKeys{
                    {"Tab", Qt::Key_Tab},           {"Down", Qt::Key_Down},     {"Up", Qt::Key_Up},
                    {"Home", Qt::Key_Home},         {"End", Qt::Key_End},       {"Left", Qt::Key_Left},
                    {"Right", Qt::Key_Right},       {"Return", Qt::Key_Return}, {"Space", Qt::Key_Space},
                    {"PageDown", Qt::Key_PageDown}, {"PageUp", Qt::Key_PageUp}};
                QVERIFY2(kKeys.contains(name), qPrintable(name));
                QTest::keyClick(target, kKeys.value(name));
            }
            f.settle();
        }
        QWidget *now = QApplication::focusWidget();
        QString focusedNow = now == f.pane->search() ? QStringLiteral("search") : QStringLiteral("(other)");
        if (auto *row = qobject_cast<OstrelLocationRowView *>(now))
            focusedNow = row->row().title;
        if (dialled.isEmpty()) {
            QCOMPARE(focusedNow, focused);
            QCOMPARE(f.pane->rows().at(f.pane->table()->currentRow()).title == focused, focused != "search");
        }
        QCOMPARE(f.pane->expandedCode(), open);
        QCOMPARE(f.engine->dialledLocations(), dialled.isEmpty() ? QStringList() : QStringList{dialled});
        if (!dialled.isEmpty())
            QCOMPARE(f.shellCalls, QStringList{"showSection 0 while none"});
    }

    // A new current choice remakes only the entries whose mark moves; the keyboard's entry keeps
    // the focus, on its new view when it is one of them.
    void focusSurvivesAChoiceChange_data()
    {
        QTest::addColumn<QString>("keys"); // Downs after Tab
        QTest::addColumn<QString>("focused");
        QTest::newRow("the focused entry is remade") << "Down Down Down Down"
                                                     << "Germany";
        QTest::newRow("another entry is remade") << ""
                                                 << "Fastest available";
    }
    void focusSurvivesAChoiceChange()
    {
        QFETCH(QString, keys);
        QFETCH(QString, focused);
        LocationsFixture f;
        f.make();
        QApplication::setActiveWindow(f.pane.get());
        QVERIFY(QTest::qWaitForWindowActive(f.pane.get()));
        f.pane->search()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(f.pane->search(), Qt::Key_Tab);
        for (const QString &key : keys.split(' ', Qt::SkipEmptyParts)) {
            QVERIFY(key == "Down");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        }
        f.settle();
        OstrelLocationRowView *fastest = f.viewOf(f.indexOf("Fastest available"));
        OstrelLocationRowView *before = f.viewOf(f.indexOf("Germany"));
        f.screen->controller()->connectToCountry(place("DE", "Germany"), std::nullopt);
        // The choice alone: the dial's new recent would change the entries.
        f.fake.defaults.setValue("OstrelRecentLocations", QVariantList{});
        f.pane->rebuild();
        f.settle();
        OstrelLocationRowView *germany = f.viewOf(f.indexOf("Germany"));
        QVERIFY(germany != before);
        QCOMPARE(germany->mark(), OstrelLocationRowView::Mark::Checkmark);
        QCOMPARE(f.viewOf(f.indexOf("Fastest available")), fastest);
        auto *now = qobject_cast<OstrelLocationRowView *>(QApplication::focusWidget());
        QVERIFY(now);
        QCOMPARE(now->row().title, focused);
        QVERIFY(now->isVisible());
    }

    // The entry with the focus tells a screen reader what its mark says.
    void rowsDescribeTheirMark()
    {
        LocationsFixture f;
        f.make();
        f.click(f.indexOf("Germany"), true);
        auto description = [&](const QString &title) {
            return QAccessible::queryAccessibleInterface(f.viewOf(f.indexOf(title)))
                ->text(QAccessible::Description);
        };
        QCOMPARE(description("Germany"), QStringLiteral("Expanded"));
        QCOMPARE(description("Canada"), QStringLiteral("Collapsed"));
        QCOMPARE(description("United Kingdom"), QString());
        f.click(f.indexOf("Berlin"));
        // The shell comes back to the pane, which rebuilds when it appears.
        f.pane->rebuild();
        QCOMPARE(description("Berlin"), QStringLiteral("Selected"));
    }
};

QTEST_MAIN(TestLocationsPane)
#include "tst_locations_pane.moc"
