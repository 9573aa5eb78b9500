#include "session/sessionmanager.h"
#include "support/fakeplatform.h"
#include "theme/lazyiconstyle.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "themefixture.h"

#include <QApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

QString argb(const QColor &c)
{
    return c.name(QColor::HexArgb).toUpper();
}

QColor pixelAt(QWidget *w, QPoint at)
{
    return w->grab().toImage().pixelColor(at);
}

QImage renderIcon(const QIcon &icon, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    icon.paint(&p, image.rect());
    return image;
}

QImage renderFile(const QString &path, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QSvgRenderer(path).render(&p, QRectF(image.rect()));
    return image;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void tokens_data();
    void tokens();
    void appearanceDefaultsToDark();
    void staticOperationsActOnTheLivingTheme();
    void switchRecoloursRegisteredViews();
    void bindingKeepsOtherColourAndRegistersOnce();
    void destroyedViewLeavesRegistry();
    void symbolIconFollowsAppearance();
    void panelIconReadsOnAnyPanel_data();
    void panelIconReadsOnAnyPanel();
    void faces_data();
    void faces();
    void missingFontFilesFallBackToSystemFont();
    void labelIsPlainTextAndTruncates();
    void initials_data();
    void initials();
    void flags_data();
    void flags();
    void deferredStandardIconsDrawTheSame_data();
    void deferredStandardIconsDrawTheSame();
};

void TestTheme::tokens_data()
{
    QTest::addColumn<std::function<OstrelColor()>>("token");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    QTest::newRow("brand") << std::function(&OstrelTheme::brand) << "#FFE8172E"
                           << "#FFE8172E";
    QTest::newRow("ink") << std::function(&OstrelTheme::ink) << "#FF323438"
                         << "#FFFFFFFF";
    QTest::newRow("screen") << std::function(&OstrelTheme::screen) << "#FFF2F2F7"
                            << "#FF131317";
    QTest::newRow("sidebar") << std::function(&OstrelTheme::sidebar) << "#FFE9E9EE"
                             << "#FF1A1A20";
    QTest::newRow("card") << std::function(&OstrelTheme::card) << "#FFFFFFFF"
                          << "#FF1C1C20";
    // 6 % and 18 % of 255 round to 15 and 46.
    QTest::newRow("cardFill") << std::function(&OstrelTheme::cardFill) << "#FFFFFFFF"
                              << "#0FFFFFFF";
    QTest::newRow("hairline") << std::function(&OstrelTheme::hairline) << "#2E3C3C43"
                              << "#14FFFFFF";
    QTest::newRow("muted") << std::function(&OstrelTheme::muted) << "#FF6C6C70"
                           << "#FF9A9AA6";
    QTest::newRow("faint") << std::function(&OstrelTheme::faint) << "#FF8A8A8E"
                           << "#FF8B8B97";
    QTest::newRow("green") << std::function(&OstrelTheme::green) << "#FF1C8C42"
                           << "#FF2FD07A";
    QTest::newRow("amber") << std::function(&OstrelTheme::amber) << "#FFFFB020"
                           << "#FFFFB020";
    QTest::newRow("redInk") << std::function(&OstrelTheme::redInk) << "#FFC8102E"
                            << "#FFFF8A97";
}

void TestTheme::tokens()
{
    QFETCH(std::function<OstrelColor()>, token);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    ThemeFixture fx(false);
    QCOMPARE(argb(token().resolved()), light);
    fx.switchTo(true);
    QCOMPARE(argb(token().resolved()), dark);
    QCOMPARE(argb(token().resolved(false)), light);
}

void TestTheme::appearanceDefaultsToDark()
{
    MemoryUserDefaults defaults; // AppDarkMode never stored
    OstrelTheme theme(&defaults, QString());
    OstrelTheme::applyAppearance();
    QVERIFY(OstrelTheme::isDark());
    QCOMPARE(QApplication::palette().color(QPalette::Window), OstrelTheme::screen().dark);
}

// The static operations act on the theme a caller built, the newest while several live, and
// fall back to the outer one when it goes.
void TestTheme::staticOperationsActOnTheLivingTheme()
{
    MemoryUserDefaults darkDefaults;
    darkDefaults.setValue(SettingsKeys::DarkMode, true);
    OstrelTheme outer(&darkDefaults, QString());
    QSignalSpy outerSwitches(&outer, &OstrelTheme::appearanceChanged);
    {
        MemoryUserDefaults lightDefaults;
        lightDefaults.setValue(SettingsKeys::DarkMode, false);
        OstrelTheme inner(&lightDefaults, QString());
        QSignalSpy innerSwitches(&inner, &OstrelTheme::appearanceChanged);
        QObject follower;
        int followed = 0;
        OstrelTheme::onAppearanceChange(&follower, [&followed] { ++followed; });
        OstrelTheme::applyAppearance();
        QVERIFY(!OstrelTheme::isDark());
        QCOMPARE(innerSwitches.size(), 1);
        QCOMPARE(followed, 1);
    }
    QCOMPARE(outerSwitches.size(), 0);
    OstrelTheme::applyAppearance();
    QVERIFY(OstrelTheme::isDark());
    QCOMPARE(outerSwitches.size(), 1);
}

void TestTheme::switchRecoloursRegisteredViews()
{
    ThemeFixture fx(true);
    OstrelFlippedView card;
    card.resize(60, 40);
    card.setBackground(OstrelTheme::screen());
    card.setBorder(OstrelTheme::muted(), 2);
    QWidget plain;
    plain.resize(10, 10);
    OstrelTheme::setLayerBackground(OstrelTheme::card(), &plain);
    OstrelLabel *label =
        OstrelTheme::text(QStringLiteral("Hello"), 14, OstrelTheme::Regular, OstrelTheme::ink());
    QScopedPointer<OstrelLabel> owner(label);

    QCOMPARE(card.layerBackgroundColor(), OstrelTheme::screen().dark);
    QCOMPARE(pixelAt(&card, {30, 20}), OstrelTheme::screen().dark);

    fx.switchTo(false);
    QVERIFY(!OstrelTheme::isDark());
    QCOMPARE(card.layerBackgroundColor(), OstrelTheme::screen().light);
    QCOMPARE(card.layerBorderColor(), OstrelTheme::muted().light);
    // What is painted follows, the border inside the bounds.
    QCOMPARE(pixelAt(&card, {30, 20}), OstrelTheme::screen().light);
    QCOMPARE(pixelAt(&card, {30, 0}), OstrelTheme::muted().light);
    QCOMPARE(plain.palette().color(QPalette::Window), OstrelTheme::card().light);
    QCOMPARE(label->palette().color(QPalette::WindowText), OstrelTheme::ink().light);
    QCOMPARE(QApplication::palette().color(QPalette::Window), OstrelTheme::screen().light);

    fx.switchTo(true);
    QCOMPARE(pixelAt(&card, {30, 20}), OstrelTheme::screen().dark);
    QCOMPARE(label->palette().color(QPalette::WindowText), OstrelTheme::ink().dark);
}

void TestTheme::bindingKeepsOtherColourAndRegistersOnce()
{
    ThemeFixture fx(true);
    OstrelFlippedView view;
    view.setLayerBackgroundColor(Qt::blue); // set by hand, never bound
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), &view);
    QCOMPARE(view.layerBackgroundColor(), QColor(Qt::blue));
    fx.switchTo(false);
    QCOMPARE(view.layerBackgroundColor(), QColor(Qt::blue));
    QCOMPARE(view.layerBorderColor(), OstrelTheme::hairline().light);

    OstrelTheme::setLayerBackground(OstrelTheme::card(), &view);
    OstrelTheme::setLayerBackground(OstrelTheme::brand(), &view);
    QCOMPARE(OstrelTheme::layerViews().count(&view), 1);
    fx.switchTo(true);
    QCOMPARE(view.layerBackgroundColor(), OstrelTheme::brand().dark);
}

void TestTheme::destroyedViewLeavesRegistry()
{
    ThemeFixture fx(true);
    OstrelFlippedView kept;
    kept.setBackground(OstrelTheme::screen());
    auto *gone = new OstrelFlippedView;
    gone->setBackground(OstrelTheme::card());
    auto *child = new OstrelFlippedView(&kept);
    child->setBorder(OstrelTheme::hairline());
    QCOMPARE(OstrelTheme::layerViews().size(), 3);

    delete gone;
    delete child;
    QCOMPARE(OstrelTheme::layerViews(), QList<QWidget *>{&kept});
    fx.switchTo(false); // visits only the live view
    QCOMPARE(kept.layerBackgroundColor(), OstrelTheme::screen().light);
}

void TestTheme::symbolIconFollowsAppearance()
{
    ThemeFixture fx(true);
    const QIcon icon = OstrelTheme::symbolIcon(QStringLiteral("shield.fill"), OstrelTheme::ink());
    QVERIFY(!icon.isNull());
    // The centre of a filled shield is solid.
    QCOMPARE(renderIcon(icon, {32, 32}).pixelColor(16, 16), OstrelTheme::ink().dark);
    fx.switchTo(false);
    QCOMPARE(renderIcon(icon, {32, 32}).pixelColor(16, 16), OstrelTheme::ink().light);

    QVERIFY(OstrelTheme::symbolIcon(QStringLiteral("no.such.symbol"), OstrelTheme::ink()).isNull());
    QVERIFY(OstrelTheme::symbol(QStringLiteral("../flags/gb"), Qt::red, 16).isNull());
}

void TestTheme::panelIconReadsOnAnyPanel_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::newRow("connected") << "shield.fill";
    QTest::newRow("connecting") << "shield.lefthalf.fill";
    QTest::newRow("not connected") << "shield.slash";
}

// The tray's panel may be light or dark whatever the app's appearance: the icon keeps a clear
// contrast on both, and is the same in both appearances.
void TestTheme::panelIconReadsOnAnyPanel()
{
    QFETCH(QString, symbol);
    ThemeFixture fx(true);
    const QImage inDark = OstrelTheme::panelSymbolIcon(symbol).pixmap(22, 22).toImage();
    fx.switchTo(false);
    const QImage inLight = OstrelTheme::panelSymbolIcon(symbol).pixmap(22, 22).toImage();
    QCOMPARE(inDark, inLight);
    for (const QColor panel :
         {QColor(Qt::white), QColor(236, 236, 236), QColor(30, 30, 30), QColor(Qt::black)}) {
        QImage shown(inDark.size(), QImage::Format_RGB32);
        shown.fill(panel);
        QPainter(&shown).drawImage(0, 0, inDark);
        // Enough pixels far from the panel's own grey to make out the shape.
        int distinct = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                distinct += std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())) > 100;
        QVERIFY2(distinct > 40,
                 qPrintable(QStringLiteral("%1 on %2: %3").arg(symbol, panel.name()).arg(distinct)));
    }
}

void TestTheme::faces_data()
{
    QTest::addColumn<int>("weight");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("style");
    QTest::newRow("light") << int(QFont::Light) << "Poppins-Regular"
                           << "Regular";
    QTest::newRow("regular") << int(OstrelTheme::Regular) << "Poppins-Regular"
                             << "Regular";
    QTest::newRow("medium") << int(OstrelTheme::Medium) << "Poppins-Medium"
                            << "Medium";
    QTest::newRow("semibold") << int(OstrelTheme::Semibold) << "Poppins-SemiBold"
                              << "SemiBold";
    QTest::newRow("bold") << int(OstrelTheme::Bold) << "Poppins-Bold"
                          << "Bold";
    QTest::newRow("black") << int(QFont::Black) << "Poppins-Bold"
                           << "Bold";
}

void TestTheme::faces()
{
    QFETCH(int, weight);
    QFETCH(QString, face);
    QFETCH(QString, style);
    ThemeFixture fx;
    OstrelTheme::registerFonts();
    QCOMPARE(OstrelTheme::faceForWeight(QFont::Weight(weight)), face);
    const QFont font = OstrelTheme::ui(15, QFont::Weight(weight));
    QCOMPARE(font.pixelSize(), 15);
    // The face that actually draws, not just the request.
    const QRawFont raw = QRawFont::fromFont(font);
    QCOMPARE(raw.familyName(), QStringLiteral("Poppins"));
    QCOMPARE(raw.styleName(), style);
    QVERIFY(OstrelTheme::fontFilePath(face).endsWith(face + QLatin1String(".ttf")));
}

void TestTheme::missingFontFilesFallBackToSystemFont()
{
    QTemporaryDir empty;
    ThemeFixture fx(true, empty.path());
    OstrelTheme::registerFonts();
    const QFont font = OstrelTheme::ui(15, OstrelTheme::Semibold);
    QCOMPARE(font.family(), QGuiApplication::font().family());
    QCOMPARE(font.pixelSize(), 15);
    QCOMPARE(font.weight(), OstrelTheme::Semibold);
    QVERIFY(OstrelTheme::fontFilePath(QStringLiteral("Poppins-SemiBold")).isEmpty());
}

void TestTheme::labelIsPlainTextAndTruncates()
{
    ThemeFixture fx;
    const QString markup = QStringLiteral("<b>Ada</b> Lovelace");
    QScopedPointer<OstrelLabel> label(OstrelTheme::text(markup, 14, OstrelTheme::Medium, OstrelTheme::ink()));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Tags are shown as typed, never interpreted.
    QVERIFY(qAbs(label->sizeHint().width() - label->fontMetrics().horizontalAdvance(markup)) <= 2);

    label->resize(label->sizeHint());
    QCOMPARE(label->displayedText(), markup);
    label->resize(label->sizeHint().width() / 2, label->sizeHint().height());
    QVERIFY(label->displayedText().endsWith(QChar(0x2026)));
    QVERIFY(label->displayedText().size() < markup.size());
    QVERIFY(label->minimumSizeHint().width() < label->width());

    QScopedPointer<OstrelLabel> empty(
        OstrelTheme::text(QString(), 14, OstrelTheme::Regular, OstrelTheme::ink()));
    QCOMPARE(empty->text(), QString());
}

void TestTheme::initials_data()
{
    QTest::addColumn<QString>("user"); // JSON of the stored record; empty for none
    QTest::addColumn<QString>("expected");
    QTest::newRow("full name") << R"({"name":"Ada Lovelace"})"
                               << "AL";
    QTest::newRow("three words, extra spaces") << R"({"name":"  ada   king\tbyron "})"
                                               << "AK";
    QTest::newRow("one word") << R"({"name":"ada"})"
                              << "A";
    QTest::newRow("empty name, username") << R"({"name":"","username":"zed99"})"
                                          << "Z";
    QTest::newRow("name not text") << R"({"name":42,"username":"zed99"})"
                                   << "Z";
    QTest::newRow("e-mail only") << R"({"email":"mia@example.com"})"
                                 << "M";
    QTest::newRow("e-mail when name and username empty") << R"({"name":"","username":"","email":"mia@x.io"})"
                                                         << "M";
    QTest::newRow("nothing") << R"({"id":7})"
                             << "?";
    QTest::newRow("no record") << ""
                               << "?";
    QTest::newRow("accented") << R"({"name":"élodie durand"})"
                              << "ÉD";
    // A character outside the basic plane stays whole.
    QTest::newRow("astral") << R"({"name":"😀 smile"})"
                            << "😀S";
}

void TestTheme::initials()
{
    QFETCH(QString, user);
    QFETCH(QString, expected);
    FakePlatform fake;
    SessionManager session(fake.platform);
    if (!user.isEmpty())
        session.setUserData(QJsonDocument::fromJson(user.toUtf8()).object());
    QCOMPARE(OstrelTheme::initialsForUser(session), expected);
}

void TestTheme::flags_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("file"); // expected flag file; empty for no image
    QTest::newRow("UK is gb") << "UK"
                              << "gb";
    QTest::newRow("lower uk") << "uk"
                              << "gb";
    QTest::newRow("GB") << "GB"
                        << "gb";
    QTest::newRow("DE") << "DE"
                        << "de";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("unknown") << "ZZ"
                             << "";
    QTest::newRow("path") << "../symbols/power"
                          << "";
    QTest::newRow("dotted") << "de/../gb"
                            << "";
}

void TestTheme::flags()
{
    QFETCH(QString, code);
    QFETCH(QString, file);
    ThemeFixture fx;
    const QIcon flag = OstrelTheme::flagForCode(code);
    if (file.isEmpty()) {
        QVERIFY(flag.isNull());
        return;
    }
    QVERIFY(!flag.isNull());
    const QImage expected = renderFile(BundleInfo::forRunningApp().resourcesPath + QLatin1String("/flags/") +
                                           file + QLatin1String(".svg"),
                                       {64, 48});
    QCOMPARE(renderIcon(flag, {64, 48}), expected);
}

void TestTheme::deferredStandardIconsDrawTheSame_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("menu bar extension") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
    QTest::newRow("vertical extension") << int(QStyle::SP_ToolBarVerticalExtensionButton);
    QTest::newRow("passed through") << int(QStyle::SP_DialogOkButton);
}

void TestTheme::deferredStandardIconsDrawTheSame()
{
    QFETCH(int, which);
    const auto sp = QStyle::StandardPixmap(which);
    LazyIconStyle style;
    const QIcon lazy = style.standardIcon(sp);
    const QIcon direct = style.baseStyle()->standardIcon(sp);
    QVERIFY(!direct.isNull());
    QVERIFY(!lazy.isNull());
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        QCOMPARE(lazy.actualSize(size), direct.actualSize(size));
        const QImage a = lazy.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage b = direct.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!b.isNull());
        QCOMPARE(a, b);
    }
    // A copy made before the first paint draws the same icon.
    const QIcon copy = style.standardIcon(sp);
    QCOMPARE(copy.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32),
             direct.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32));
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
