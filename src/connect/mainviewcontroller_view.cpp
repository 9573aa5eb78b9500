// The connect screen's view: building it, laying it out and bringing it up to date (render).

#include "connect/mainviewcontroller.h"

#include "platform/clock.h"
#include "connect/connectmessagebanner.h"
#include "connect/connectviews.h"
#include "connect/connectlook.h"
#include "theme/ostrelclickview.h"
#include "connect/ostrelfacttile.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "map/ostrelmapview.h"
#include "theme/ostreltheme.h"

#include <QFontDatabase>

namespace {

constexpr int kColumnWidth = 440;
// How far above the pin its label reaches: the pill starts 29 above the pin's centre.
constexpr double kPinReach = 36;

// A plain container whose children are placed by hand.
QWidget *plainView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setAttribute(Qt::WA_TranslucentBackground);
    return view;
}

} // namespace

void MainViewController::loadView()
{
    resize(812, 680);
    setAttribute(Qt::WA_StyledBackground, false);

    m_map = new OstrelMapView(m_platform.clock, m_platform.dispatcher, m_deps.maps, this);
    m_map->setObjectName(QStringLiteral("map"));
    m_map->setDark(OstrelTheme::isDark());
    connect(m_deps.theme, &OstrelTheme::appearanceChanged, this, [this](bool dark) {
        m_map->setDark(dark);
        m_controller->refresh();
    });

    m_column = plainView(this);
    m_column->setObjectName(QStringLiteral("column"));

    // Status row: dot and text.
    m_statusRow = plainView(m_column);
    m_statusDot = new ConnectStatusDot(m_platform.clock, m_platform.dispatcher, m_statusRow);
    m_statusDot->setObjectName(QStringLiteral("statusDot"));
    m_statusLabel = OstrelTheme::text(QString(), 12, OstrelTheme::Bold, OstrelTheme::faint());
    m_statusLabel->setParent(m_statusRow);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));

    m_headline = OstrelTheme::text(QString(), 34, OstrelTheme::Bold, OstrelTheme::ink());
    m_headline->setParent(m_column);
    m_headline->setObjectName(QStringLiteral("headline"));
    m_headline->setAlignment(Qt::AlignCenter);
    // Wrapped only where fitConnectHeadline breaks it: a long place goes on a line of its own.
    m_headline->setWordWrap(true);
    m_subline = OstrelTheme::text(QString(), 14, OstrelTheme::Regular, OstrelTheme::muted());
    m_subline->setParent(m_column);
    m_subline->setObjectName(QStringLiteral("subline"));
    m_subline->setAlignment(Qt::AlignCenter);
    // A failure reason is longer than the column: it wraps rather than losing its end.
    m_subline->setWordWrap(true);

    // Power container: the glow under the button, both centred.
    m_powerContainer = plainView(m_column);
    m_powerContainer->setFixedSize(150, 150);
    m_glow = new ConnectGlowView(m_platform.clock, m_platform.dispatcher, m_powerContainer);
    m_glow->setObjectName(QStringLiteral("glow"));
    m_glow->move(0, 0);
    m_powerButton = new OstrelClickView(m_powerContainer);
    m_powerButton->setObjectName(QStringLiteral("powerButton"));
    m_powerButton->setGeometry(27, 27, 96, 96);
    m_powerButton->setCornerRadius(29);
    m_powerGlyph = new OstrelImageView(m_powerButton);
    m_powerGlyph->setObjectName(QStringLiteral("powerGlyph"));
    m_powerGlyph->setGeometry(0, 0, 96, 96);

    m_locationCard = new ConnectLocationCard(m_column);
    m_locationCard->setObjectName(QStringLiteral("locationCard"));
    OstrelTheme::setLayerBackground(ConnectLooks::buttonSurface(), m_locationCard);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), m_locationCard);

    m_tiles = plainView(m_column);
    m_tiles->setObjectName(QStringLiteral("tiles"));
    m_protocolTile = new OstrelFactTile(QStringLiteral("Protocol"), m_tiles);
    m_protocolTile->setObjectName(QStringLiteral("protocolTile"));
    m_ipTile = new OstrelFactTile(QStringLiteral("Your IP"), m_tiles);
    m_ipTile->setObjectName(QStringLiteral("ipTile"));

    m_failedChips = plainView(m_column);
    m_failedChips->setObjectName(QStringLiteral("failedChips"));
    QPointer<ConnectController> controller(m_controller);
    ConnectChip *fastest = chip(QStringLiteral("Fastest instead"), [controller] {
        if (controller)
            controller->connectFastest();
    });
    ConnectChip *change = chip(QStringLiteral("Change location"), [controller] {
        if (controller)
            controller->locationTapped();
    });
    fastest->setObjectName(QStringLiteral("fastestChip"));
    change->setObjectName(QStringLiteral("changeChip"));
    fastest->setParent(m_failedChips);
    change->setParent(m_failedChips);
    m_failedChips->hide();

    m_powerButton->setOnClick([controller] {
        if (controller)
            controller->powerTapped();
    });
    m_locationCard->setOnClick([controller] {
        if (controller)
            controller->locationTapped();
    });

    m_map->lower();
    m_viewLoaded = true;
    layoutColumn();
    // A screen made while a tunnel is up starts its clock and asks for the address at once.
    m_controller->refresh();
}

ConnectChip *MainViewController::chip(const QString &title, std::function<void()> action)
{
    auto *chip = new ConnectChip(title);
    chip->setOnClick(std::move(action));
    return chip;
}

// --- layout --------------------------------------------------------------------------------

void MainViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_viewLoaded)
        return;
    layoutColumn();
    if (m_banner)
        m_banner->move((width() - m_banner->width()) / 2, 24);
}

void MainViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_hidden = false;
    m_controller->refresh(); // renders, which brings the clock up to date and restarts it
}

void MainViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Also the spontaneous hide of a minimised window, which leaves the screen "visible".
    m_hidden = true;
    if (m_ticker) {
        m_platform.dispatcher->cancel(m_ticker);
        m_ticker = 0;
    }
}

void MainViewController::layoutColumn()
{
    m_map->setGeometry(rect());

    const QSize rowSize = layoutStatusRow();
    const int rowWidth = rowSize.width();
    const int rowHeight = rowSize.height();

    struct Item
    {
        QWidget *view;
        int width; // 0 = the column's width
        int height;
        int gapAfter;
    };
    const int sublineNatural = m_subline->fontMetrics().horizontalAdvance(m_subline->text()) + 2;
    const int sublineWidth = std::min(kColumnWidth, sublineNatural);
    const int sublineHeight = sublineNatural > kColumnWidth ? m_subline->heightForWidth(kColumnWidth)
                                                            : m_subline->fontMetrics().height();
    int headlineNatural = 0;
    for (const QString &line : m_headline->text().split(QLatin1Char('\n')))
        headlineNatural = std::max(headlineNatural, m_headline->fontMetrics().horizontalAdvance(line) + 2);
    const int headlineWidth = std::min(kColumnWidth, headlineNatural);
    const Item items[] = {
        {m_statusRow, rowWidth, rowHeight, 10},
        {m_headline, headlineWidth, m_headline->heightForWidth(headlineWidth), 8},
        {m_subline, sublineWidth, sublineHeight, 14},
        {m_powerContainer, 150, 150, 18},
        {m_locationCard, 0, 72, 10},
        {m_tiles, 0, 64, 8},
        {m_failedChips, 0, 48, 8},
    };

    // Hidden items take no room, and neither does the gap after them.
    int total = 0;
    int lastGap = 0;
    for (const Item &item : items) {
        if (item.view->isHidden())
            continue;
        total += item.height + item.gapAfter;
        lastGap = item.gapAfter;
    }
    total -= lastGap;

    const int top = std::max(60, height() - 40 - total);
    m_column->setGeometry((width() - kColumnWidth) / 2, top, kColumnWidth, total);
    int y = 0;
    for (const Item &item : items) {
        if (item.view->isHidden())
            continue;
        const int w = item.width > 0 ? item.width : kColumnWidth;
        item.view->setGeometry((kColumnWidth - w) / 2, y, w, item.height);
        y += item.height + item.gapAfter;
    }

    // Two equal halves with 10 between them.
    const int half = (kColumnWidth - 10) / 2;
    const QList<QWidget *> pairs[] = {
        {m_protocolTile, m_ipTile},
        m_failedChips->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)};
    for (const QList<QWidget *> &pair : pairs) {
        for (int i = 0; i < pair.size() && i < 2; ++i)
            pair[i]->setGeometry(i * (half + 10), 0, half, pair[i]->parentWidget() == m_tiles ? 64 : 48);
    }
    m_locationCard->layoutContent();
    viewDidLayout();
}

QSize MainViewController::layoutStatusRow()
{
    // The dot and the label side by side, centred on each other; the row stays centred in the column.
    const QSize statusSize = m_statusLabel->sizeHint();
    const int rowHeight = std::max(8, statusSize.height());
    const int dotWidth = m_statusDot->isVisibleTo(m_statusRow) ? 8 + 8 : 0;
    const int rowWidth = std::min(kColumnWidth, dotWidth + statusSize.width());
    m_statusDot->move(0, (rowHeight - 8) / 2);
    m_statusLabel->setGeometry(dotWidth, 0, std::max(0, rowWidth - dotWidth), rowHeight);
    m_statusRow->setGeometry((kColumnWidth - rowWidth) / 2, m_statusRow->y(), rowWidth, rowHeight);
    return QSize(rowWidth, rowHeight);
}

void MainViewController::viewDidLayout()
{
    const double columnTop = m_column->y();
    m_map->setAnchorY(std::max(90.0, 0.55 * columnTop));
    // A service message covers the top of the map: the country is framed below it, far enough
    // that the label above the pin stays clear of it too.
    const double top = m_banner ? std::max(40.0, m_banner->geometry().bottom() + 1.0 + kPinReach) : 40.0;
    m_map->setFitRect(QRectF(60, top, std::max(0, width() - 120), std::max(80.0, columnTop - 24 - top)));
}

// --- render --------------------------------------------------------------------------------

void MainViewController::setEyebrow(const QString &text, const OstrelColor &color,
                                    const std::optional<OstrelColor> &dot, bool pulsing)
{
    QFont font = OstrelTheme::ui(12, OstrelTheme::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    m_statusLabel->setFont(font);
    m_statusLabel->setText(text.toUpper());
    m_statusLabel->setTextColor(color);
    m_statusDot->setColor(dot);
    // A running pulse is left alone, so renders never restart it.
    m_statusDot->setPulsing(pulsing);
}

void MainViewController::stylePowerFill(const OstrelColor &fill, const std::optional<OstrelColor> &ring,
                                        const OstrelColor &glyph, const OstrelColor &glow,
                                        const QString &symbol, const std::optional<OstrelColor> &orbit)
{
    OstrelTheme::setLayerBackground(fill, m_powerButton);
    if (ring) {
        OstrelTheme::setLayerBorder(*ring, m_powerButton);
        m_powerButton->setBorderWidth(2.5);
    } else {
        m_powerButton->setBorderWidth(0);
    }
    m_powerGlyph->setSymbol(symbol, 34, OstrelTheme::Bold);
    m_powerGlyph->setTint(glyph);
    m_glow->setGlow(glow);
    m_glow->setOrbit(orbit);
}

void MainViewController::render()
{
    if (!m_viewLoaded)
        return;
    if (m_ticker) {
        m_platform.dispatcher->cancel(m_ticker);
        m_ticker = 0;
    }
    const ConnectState state = m_controller->state();
    const ConnectLook look = lookFor(state);

    // Flag, or the bolt of the fastest location.
    OstrelImageView *flag = m_locationCard->flag();
    const QIcon flagImage = OstrelTheme::flagForCode(state.countryCode);
    if (!flagImage.isNull()) {
        flag->setImage(flagImage, OstrelImageView::Scaling::Proportional);
        flag->setTint(OstrelColor());
        OstrelTheme::setLayerBackground(OstrelTheme::hairline(), flag);
    } else {
        flag->setSymbol(QStringLiteral("bolt.fill"), 16, OstrelTheme::Semibold);
        flag->setTint(OstrelTheme::brand());
        OstrelTheme::setLayerBackground(OstrelTheme::brand().withAlpha(0.14), flag);
    }
    // The map moves to the place before it takes the state's tone and label.
    m_map->setCountryCode(state.countryCode, state.cityName);
    applyLook(look);

    layoutColumn();

    if (look.connectedClock && !m_hidden) {
        QPointer<MainViewController> self(this);
        m_ticker = m_platform.dispatcher->every(1000, this, [self] {
            self->setEyebrow(self->m_controller->clockText(), OstrelTheme::green(), OstrelTheme::green(), false);
            self->layoutStatusRow();
        });
    }
}

void MainViewController::applyLook(const ConnectLook &look)
{
    m_locationCard->value()->setText(look.locationValue);

    m_tiles->setVisible(look.showTiles);
    m_failedChips->setVisible(!look.showTiles);
    QFont ipFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ipFont.setPixelSize(15);
    ipFont.setWeight(QFont::DemiBold);
    ipFont.setStyleHint(QFont::SansSerif);
    m_ipTile->valueLabel()->setFont(ipFont);

    stylePowerFill(look.powerFill, look.powerRing, look.glyphColor, look.glow, look.glyphSymbol, look.orbit);
    setEyebrow(look.statusText, look.statusColor, look.statusDot, look.pulsing);
    m_headline->setText(
        fitConnectHeadline(look.headline, look.locationValue, m_headline->fontMetrics(), kColumnWidth));
    m_headline->setAccessibleName(look.headline); // the whole sentence, also when the place is cut
    m_subline->setText(look.subline);
    if (look.showTiles) {
        m_protocolTile->valueLabel()->setText(look.protocolValue);
        m_protocolTile->valueLabel()->setTextColor(look.protocolColor);
        m_ipTile->valueLabel()->setText(look.ipValue);
        m_ipTile->valueLabel()->setTextColor(look.ipColor);
    }
    m_map->setTone(look.mapTone);
    m_powerButton->setAccessibleName(look.powerAccessibility);
    // The status line is upper-cased and ticks every second while connected; a screen reader is
    // told the state in words, once per change, with the reason after a failure.
    QString spoken = look.connectedClock ? QStringLiteral("Protected") : look.statusText;
    if (!look.showTiles && !look.subline.isEmpty() && look.subline != spoken)
        spoken += QStringLiteral(": ") + look.subline;
    if (m_statusLabel->accessibleName() != spoken)
        m_statusLabel->setAccessibleName(spoken);

    QFont eyebrowFont = OstrelTheme::ui(10, OstrelTheme::Semibold);
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    m_locationCard->eyebrow()->setFont(eyebrowFont);
    m_locationCard->eyebrow()->setText(look.locationEyebrow.toUpper());
    m_locationCard->eyebrow()->setTextColor(OstrelTheme::faint());
    m_locationCard->action()->setText(look.locationAction);
    m_locationCard->action()->setTextColor(look.locationActionColor);
    m_locationCard->setAccessibleName(look.locationAccessibility);
    m_map->setLabel(look.mapLabel);
}
