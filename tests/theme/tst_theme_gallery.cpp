#include "theme/ostrelclickview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"
#include "themefixture.h"

#include <QDir>
#include <QPainter>
#include <QtTest>

namespace {

// Every symbol name the screens ask for.
const QStringList kSymbols = {
    QStringLiteral("power"),
    QStringLiteral("globe"),
    QStringLiteral("star"),
    QStringLiteral("person.crop.circle"),
    QStringLiteral("questionmark.circle"),
    QStringLiteral("shield.fill"),
    QStringLiteral("shield.slash"),
    QStringLiteral("shield.lefthalf.fill"),
    QStringLiteral("bolt.fill"),
    QStringLiteral("xmark"),
    QStringLiteral("xmark.circle.fill"),
    QStringLiteral("checkmark"),
    QStringLiteral("checkmark.circle.fill"),
    QStringLiteral("chevron.up"),
    QStringLiteral("chevron.down"),
    QStringLiteral("chevron.left"),
    QStringLiteral("chevron.right"),
    QStringLiteral("arrow.clockwise"),
    QStringLiteral("arrow.up.right"),
    QStringLiteral("arrow.right"),
    QStringLiteral("laptopcomputer"),
    QStringLiteral("iphone"),
    QStringLiteral("tv"),
    QStringLiteral("desktopcomputer"),
    QStringLiteral("person.2.fill"),
    QStringLiteral("magnifyingglass"),
    QStringLiteral("info.circle"),
    QStringLiteral("exclamationmark.triangle.fill"),
    QStringLiteral("envelope"),
    QStringLiteral("lock.fill"),
    QStringLiteral("eye"),
    QStringLiteral("eye.slash"),
};

QString resources()
{
    return BundleInfo::forRunningApp().resourcesPath;
}

template <typename W> W *place(W *w, QWidget *parent, int x, int y, int width = -1, int height = -1)
{
    w->setParent(parent);
    const QSize natural = w->sizeHint().isValid() ? w->sizeHint() : w->size();
    w->setGeometry(x, y, width < 0 ? natural.width() : width, height < 0 ? natural.height() : height);
    return w;
}

OstrelLabel *label(const QString &text, qreal size, QFont::Weight weight, const OstrelColor &color)
{
    return OstrelTheme::text(text, size, weight, color);
}

OstrelImageView *symbolView(const QString &name, qreal size, QFont::Weight weight, const OstrelColor &tint)
{
    auto *v = new OstrelImageView;
    v->setSymbol(name, size, weight);
    v->setTint(tint);
    return v;
}

// A location card as the connect screen and the locations list draw one.
OstrelClickView *locationCard(const QString &code, const QString &title, const QString &subtitle)
{
    auto *card = new OstrelClickView;
    card->resize(320, 72);
    card->setCornerRadius(14);
    card->setBackground(OstrelTheme::cardFill());
    card->setBorder(OstrelTheme::hairline(), 1);
    auto *flag = place(new OstrelImageView, card, 16, 16, 40, 40);
    flag->setCornerRadius(20);
    flag->setBackground(OstrelTheme::hairline());
    const QIcon image = OstrelTheme::flagForCode(code);
    if (image.isNull()) {
        flag->setSymbol(QStringLiteral("bolt.fill"), 16, OstrelTheme::Semibold);
        flag->setTint(OstrelTheme::brand());
        flag->setBackground(OstrelTheme::brand().withAlpha(0.14));
    } else {
        flag->setImage(image);
    }
    place(label(title, 15, OstrelTheme::Semibold, OstrelTheme::ink()), card, 68, 16, 200, 22);
    place(label(subtitle, 12, OstrelTheme::Regular, OstrelTheme::muted()), card, 68, 38, 200, 18);
    place(symbolView(QStringLiteral("chevron.right"), 12, OstrelTheme::Semibold, OstrelTheme::faint()), card,
          290, 27);
    return card;
}

OstrelFlippedView *navItem(const QString &title, const QString &symbol, bool selected)
{
    auto *item = new OstrelClickView;
    item->resize(204, 40);
    item->setCornerRadius(10);
    item->setBackground(selected ? OstrelTheme::brand().withAlpha(0.18) : OstrelColor::clear());
    auto *icon = symbolView(symbol, 15, OstrelTheme::Semibold,
                            selected ? OstrelTheme::redInk() : OstrelTheme::muted());
    place(icon, item, 12, 10, 20, 20);
    place(label(title, 14, selected ? OstrelTheme::Semibold : OstrelTheme::Medium,
                selected ? OstrelTheme::ink() : OstrelTheme::muted()),
          item, 42, 9, 150, 22);
    return item;
}

QWidget *buildGallery()
{
    auto *root = new OstrelFlippedView;
    root->resize(1180, 900);
    root->setBackground(OstrelTheme::screen());

    // Sidebar with logo and sections.
    auto *sidebar = place(new OstrelFlippedView, root, 0, 0, 228, 900);
    sidebar->setBackground(OstrelTheme::sidebar());
    auto *logo = place(new OstrelImageView, sidebar, 20, 52, 30, 30);
    logo->setImage(OstrelTheme::imageNamed(QStringLiteral("smallLogo")));
    place(label(QStringLiteral("Ostrel VPN"), 16, OstrelTheme::Semibold, OstrelTheme::ink()), sidebar, 60, 55,
          150, 24);
    const QStringList titles = {QStringLiteral("Connect"), QStringLiteral("Locations"),
                                QStringLiteral("Subscription"), QStringLiteral("Account"),
                                QStringLiteral("Help")};
    const QStringList symbols = {QStringLiteral("power"), QStringLiteral("globe"), QStringLiteral("star"),
                                 QStringLiteral("person.crop.circle"), QStringLiteral("questionmark.circle")};
    for (int i = 0; i < titles.size(); ++i)
        place(navItem(titles[i], symbols[i], i == 1), sidebar, 12, 110 + 44 * i);
    auto *account = place(new OstrelFlippedView, sidebar, 12, 826, 204, 58);
    account->setCornerRadius(12);
    account->setBackground(OstrelTheme::cardFill());
    account->setBorder(OstrelTheme::hairline(), 1);
    auto *avatar = place(new OstrelFlippedView, account, 12, 12, 34, 34);
    avatar->setCornerRadius(17);
    avatar->setBackground(OstrelTheme::dyn(QColor(0, 0, 0, 15), QColor(255, 255, 255, 31)));
    auto *initials = place(label(QStringLiteral("AL"), 13, OstrelTheme::Semibold, OstrelTheme::ink()), avatar,
                           0, 0, 34, 34);
    initials->setAlignment(Qt::AlignCenter);
    place(label(QStringLiteral("Ada Lovelace with a long surname"), 13, OstrelTheme::Semibold,
                OstrelTheme::ink()),
          account, 56, 10, 138, 20);
    place(label(QStringLiteral("Trial · 1 day left"), 12, OstrelTheme::Regular, OstrelTheme::faint()),
          account, 56, 30, 138, 18);
    auto *divider = place(new OstrelFlippedView, root, 228, 0, 1, 900);
    divider->setBackground(OstrelTheme::hairline());

    // Type: every weight.
    int y = 24;
    const int x = 256;
    place(label(QStringLiteral("Connected"), 34, OstrelTheme::Bold, OstrelTheme::ink()), root, x, y);
    y += 52;
    const QList<QPair<QString, QFont::Weight>> weights = {{QStringLiteral("Regular"), OstrelTheme::Regular},
                                                          {QStringLiteral("Medium"), OstrelTheme::Medium},
                                                          {QStringLiteral("SemiBold"), OstrelTheme::Semibold},
                                                          {QStringLiteral("Bold"), OstrelTheme::Bold}};
    for (const auto &[name, weight] : weights) {
        place(label(QStringLiteral("Poppins %1 15 — Quick brown fox, Frankfurt · Germany 0123").arg(name), 15,
                    weight, OstrelTheme::ink()),
              root, x, y);
        y += 26;
    }
    place(label(QStringLiteral("Muted 13: subtitles and field labels"), 13, OstrelTheme::Regular,
                OstrelTheme::muted()),
          root, x, y);
    place(label(QStringLiteral("Error line in redInk"), 13, OstrelTheme::Medium, OstrelTheme::redInk()), root,
          x + 300, y);
    place(label(QStringLiteral("Saved — green"), 13, OstrelTheme::Medium, OstrelTheme::green()), root,
          x + 470, y);
    y += 24;
    place(label(QStringLiteral("A label far too long for its frame gets an ellipsis"), 14,
                OstrelTheme::Regular, OstrelTheme::faint()),
          root, x, y, 220, 22);
    y += 36;

    // Token swatches.
    const QList<QPair<QString, OstrelColor>> tokens = {{QStringLiteral("brand"), OstrelTheme::brand()},
                                                       {QStringLiteral("ink"), OstrelTheme::ink()},
                                                       {QStringLiteral("screen"), OstrelTheme::screen()},
                                                       {QStringLiteral("sidebar"), OstrelTheme::sidebar()},
                                                       {QStringLiteral("card"), OstrelTheme::card()},
                                                       {QStringLiteral("cardFill"), OstrelTheme::cardFill()},
                                                       {QStringLiteral("hairline"), OstrelTheme::hairline()},
                                                       {QStringLiteral("muted"), OstrelTheme::muted()},
                                                       {QStringLiteral("faint"), OstrelTheme::faint()},
                                                       {QStringLiteral("green"), OstrelTheme::green()},
                                                       {QStringLiteral("amber"), OstrelTheme::amber()},
                                                       {QStringLiteral("redInk"), OstrelTheme::redInk()}};
    for (int i = 0; i < tokens.size(); ++i) {
        auto *swatch = place(new OstrelFlippedView, root, x + i * 74, y, 64, 32);
        swatch->setCornerRadius(8);
        swatch->setBackground(tokens[i].second);
        swatch->setBorder(OstrelTheme::hairline(), 1);
        place(label(tokens[i].first, 11, OstrelTheme::Medium, OstrelTheme::muted()), root, x + i * 74, y + 36,
              70, 16);
    }
    y += 66;

    // Symbols, regular in ink over bold in brand.
    for (int i = 0; i < kSymbols.size(); ++i) {
        const int col = i % 11, row = i / 11;
        const int sx = x + col * 82, sy = y + row * 86;
        place(symbolView(kSymbols[i], 20, OstrelTheme::Regular, OstrelTheme::ink()), root, sx + 4, sy);
        place(symbolView(kSymbols[i], 20, OstrelTheme::Bold, OstrelTheme::brand()), root, sx + 36, sy);
        auto *name = place(label(kSymbols[i], 9, OstrelTheme::Regular, OstrelTheme::muted()), root, sx,
                           sy + 30, 78, 14);
        name->setToolTip(kSymbols[i]);
    }
    y += 3 * 86;

    // Flags, square-fitted and round.
    const QStringList codes = {
        QStringLiteral("us"), QStringLiteral("UK"), QStringLiteral("de"), QStringLiteral("fr"),
        QStringLiteral("jp"), QStringLiteral("kr"), QStringLiteral("ca"), QStringLiteral("br"),
        QStringLiteral("in"), QStringLiteral("za"), QStringLiteral("ch"), QStringLiteral("se"),
        QStringLiteral("il"), QStringLiteral("is"), QStringLiteral("np"), QStringLiteral("sg")};
    for (int i = 0; i < codes.size(); ++i) {
        auto *flag = place(new OstrelImageView, root, x + i * 56, y, 40, 30);
        flag->setImage(OstrelTheme::flagForCode(codes[i]));
        auto *round = place(new OstrelImageView, root, x + i * 56, y + 38, 34, 34);
        round->setCornerRadius(17);
        round->setBackground(OstrelTheme::hairline());
        round->setImage(OstrelTheme::flagForCode(codes[i]));
    }
    y += 92;

    // Controls: location cards (one pressed), power button.
    place(locationCard(QStringLiteral("de"), QStringLiteral("Frankfurt · Germany"),
                       QStringLiteral("IKEv2 · 38 ms")),
          root, x, y);
    auto *pressed =
        place(locationCard(QString(), QStringLiteral("Fastest location"), QStringLiteral("Pressed")), root,
              x + 340, y);
    QTest::mousePress(pressed, Qt::LeftButton, {}, QPoint(10, 10));
    auto *power = place(new OstrelClickView, root, x + 700, y - 12, 96, 96);
    power->setCornerRadius(29);
    power->setBackground(OstrelTheme::brand());
    auto *glyph = place(symbolView(QStringLiteral("power"), 34, OstrelTheme::Bold, OstrelColor(Qt::white)),
                        power, 0, 0, 96, 96);
    Q_UNUSED(glyph);
    // The logo as the signed-out pages show it.
    auto *bigLogo = place(new OstrelImageView, root, x + 830, y - 4, 56, 56);
    bigLogo->setImage(OstrelTheme::imageNamed(QStringLiteral("smallLogo")));
    return root;
}

double opaqueShare(const QImage &image)
{
    qint64 opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) >= 192;
    return double(opaque) / (image.width() * image.height());
}

} // namespace

class TestThemeGallery : public QObject
{
    Q_OBJECT

private slots:
    void symbols_data();
    void symbols();
    void everyFlagFillsItsBox();
    void logo();
    void writeGallery();
};

void TestThemeGallery::symbols_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kSymbols)
        QTest::newRow(qPrintable(name)) << name;
}

void TestThemeGallery::symbols()
{
    QFETCH(QString, name);
    QTest::failOnWarning(QRegularExpression(QStringLiteral("."))); // every drawing parses cleanly
    ThemeFixture fx;
    QVERIFY(OstrelTheme::hasSymbol(name));
    const QColor tint(0x12, 0x9A, 0x55);
    for (QFont::Weight weight : {OstrelTheme::Regular, OstrelTheme::Bold}) {
        const QPixmap pm = OstrelTheme::symbol(name, tint, 20, weight, 2);
        QCOMPARE(pm.size(), QSize(48, 48));
        QCOMPARE(pm.devicePixelRatio(), 2.0);
        const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 255)
                    continue;
                ++ink;
                QCOMPARE(c.rgb(), tint.rgb());
            }
        }
        QVERIFY2(ink > 40, qPrintable(QStringLiteral("%1 draws almost nothing").arg(name)));
    }
}

void TestThemeGallery::everyFlagFillsItsBox()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("."))); // every drawing parses cleanly
    ThemeFixture fx;
    const QDir flags(resources() + QLatin1String("/flags"));
    const QStringList files = flags.entryList({QStringLiteral("*.svg")}, QDir::Files);
    QVERIFY(files.size() > 240);
    QStringList broken;
    for (const QString &file : files) {
        const QString code = file.chopped(4);
        const QIcon flag = OstrelTheme::flagForCode(code);
        if (flag.isNull()) {
            broken.append(code + QLatin1String(" (missing)"));
            continue;
        }
        QImage image(64, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        flag.paint(&p, image.rect());
        p.end();
        // Edges and seams may be soft; a flag with a hole or a shape drawn outside its box is not.
        // Nepal's flag is the one that is not a rectangle.
        if (opaqueShare(image) < (code == QLatin1String("np") ? 0.3 : 0.97))
            broken.append(code);
    }
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1String(", "))));
}

void TestThemeGallery::logo()
{
    ThemeFixture fx;
    const QIcon logo = OstrelTheme::imageNamed(QStringLiteral("smallLogo"));
    QVERIFY(!logo.isNull());
    const QImage image = logo.pixmap(QSize(56, 56)).toImage();
    QCOMPARE(image.size(), QSize(56, 56));
    QVERIFY(opaqueShare(image) > 0.4); // a shield: the corners stay clear
    QVERIFY(OstrelTheme::imageNamed(QStringLiteral("../smallLogo")).isNull());
}

void TestThemeGallery::writeGallery()
{
    ThemeFixture fx(true);
    OstrelTheme::registerFonts();
    QScopedPointer<QWidget> gallery(buildGallery());
    const QString dir =
        qEnvironmentVariable("OSTREL_BINARY_DIR", QDir::currentPath()) + QLatin1String("/theme-gallery");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(gallery->grab().save(dir + QLatin1String("/gallery-dark.png")));
    fx.switchTo(false);
    QVERIFY(gallery->grab().save(dir + QLatin1String("/gallery-light.png")));
    qInfo("gallery written to %s", qPrintable(dir));
}

QTEST_MAIN(TestThemeGallery)
#include "tst_theme_gallery.moc"
