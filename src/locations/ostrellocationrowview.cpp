#include "locations/ostrellocationrowview.h"

#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QPainter>

namespace {

constexpr int kIconLeft = 12;
constexpr int kIconSide = 34;
constexpr int kTextLeft = kIconLeft + kIconSide + 12; // 58, also for plain city entries
constexpr int kTitleRightGap = 44;
constexpr int kMarkRight = 16;
constexpr int kHeaderLeft = 12;
constexpr int kHeaderBottom = 8;
constexpr qreal kMarkPointSize = 13;

} // namespace

OstrelLocationRowView::OstrelLocationRowView(const OstrelLocationRow &row, Mark mark, QWidget *parent)
    : OstrelClickView(parent), m_row(row), m_mark(mark)
{
    // The list moves the focus over its entries with the arrow keys; Tab passes them over.
    setFocusPolicy(row.kind == OstrelLocationRow::Header ? Qt::NoFocus : Qt::ClickFocus);
    unsetCursor();

    if (row.kind == OstrelLocationRow::Header) {
        m_title = OstrelTheme::text(row.title.toUpper(), 11, OstrelTheme::Semibold, OstrelTheme::faint());
        QFont font = m_title->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        m_title->setFont(font);
        m_title->setParent(this);
        setAccessibleName(row.title);
        return;
    }

    const bool plainCity = row.kind == OstrelLocationRow::City && !row.subtitle;
    if (!plainCity) {
        m_icon = new OstrelImageView(this);
        m_icon->setObjectName(QStringLiteral("icon"));
        m_icon->setCornerRadius(kIconSide / 2.0);
        if (row.kind == OstrelLocationRow::Fastest) {
            m_icon->setSymbol(QStringLiteral("bolt.fill"), 14, OstrelTheme::Semibold);
            m_icon->setTint(OstrelTheme::brand());
            OstrelTheme::setLayerBackground(OstrelTheme::brand().withAlpha(0.14), m_icon);
        } else {
            m_icon->setImage(OstrelTheme::flagForCode(row.country ? row.country->country() : QString()),
                             OstrelImageView::Scaling::Proportional);
            // Fills the round around a flag that is wider than tall, and stands in for a missing one.
            OstrelTheme::setLayerBackground(OstrelTheme::hairline(), m_icon);
        }
    }

    m_title = OstrelTheme::text(row.title, 14, plainCity ? OstrelTheme::Regular : OstrelTheme::Medium,
                                OstrelTheme::ink());
    m_title->setParent(this);
    if (row.subtitle) {
        m_subtitle = OstrelTheme::text(*row.subtitle, 12, OstrelTheme::Regular, OstrelTheme::faint());
        m_subtitle->setParent(this);
    }

    // What the mark on the right says, for a screen reader.
    if (mark == Mark::Checkmark)
        setAccessibleDescription(QStringLiteral("Selected"));
    else if (mark == Mark::ChevronDown)
        setAccessibleDescription(QStringLiteral("Collapsed"));
    else if (mark == Mark::ChevronUp)
        setAccessibleDescription(QStringLiteral("Expanded"));

    if (mark != Mark::None) {
        m_markView = new OstrelImageView(this);
        m_markView->setObjectName(QStringLiteral("mark"));
        if (mark == Mark::Checkmark) {
            m_markView->setSymbol(QStringLiteral("checkmark"), kMarkPointSize, OstrelTheme::Semibold);
            m_markView->setTint(OstrelTheme::redInk());
            m_markView->setAccessibleName(QStringLiteral("Selected"));
        } else {
            m_markView->setSymbol(mark == Mark::ChevronUp ? QStringLiteral("chevron.up")
                                                          : QStringLiteral("chevron.down"),
                                  kMarkPointSize, OstrelTheme::Semibold);
            m_markView->setTint(OstrelTheme::faint());
        }
        m_markView->resize(m_markView->sizeHint());
    }
}

int OstrelLocationRowView::textLeft() const
{
    return m_row.kind == OstrelLocationRow::Header ? kHeaderLeft : kTextLeft;
}

void OstrelLocationRowView::resizeEvent(QResizeEvent *event)
{
    OstrelClickView::resizeEvent(event);
    layoutContent();
}

void OstrelLocationRowView::layoutContent()
{
    const int w = width();
    const int h = height();
    const int centre = h / 2;

    if (m_row.kind == OstrelLocationRow::Header) {
        const int titleHeight = m_title->sizeHint().height();
        m_title->setGeometry(kHeaderLeft, h - kHeaderBottom - titleHeight, std::max(0, w - 2 * kHeaderLeft),
                             titleHeight);
        return;
    }

    if (m_icon)
        m_icon->setGeometry(kIconLeft, centre - kIconSide / 2, kIconSide, kIconSide);
    const int textWidth = std::max(0, w - kTitleRightGap - kTextLeft);
    const int titleHeight = m_title->sizeHint().height();
    if (m_subtitle) {
        // Title and second line meet one point below the middle.
        m_title->setGeometry(kTextLeft, centre + 1 - titleHeight, textWidth, titleHeight);
        m_subtitle->setGeometry(kTextLeft, centre + 1, textWidth, m_subtitle->sizeHint().height());
    } else {
        m_title->setGeometry(kTextLeft, centre - titleHeight / 2, textWidth, titleHeight);
    }
    if (m_markView) {
        const QSize size = m_markView->size();
        m_markView->move(w - kMarkRight - size.width(), centre - size.height() / 2);
    }
}

void OstrelLocationRowView::paintEvent(QPaintEvent *event)
{
    OstrelClickView::paintEvent(event);
    if (!hasSeparator())
        return;
    QPainter p(this);
    p.fillRect(QRect(textLeft(), height() - 1, width() - textLeft(), 1), OstrelTheme::hairline().resolved());
}
