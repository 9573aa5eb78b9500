#include "pages/ostrelagreementtext.h"

#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "theme/ostreltheme.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace {
constexpr int kLineHeight = 18;
constexpr qreal kTextSize = 12;
const char *const kTargetProperty = "OstrelTarget";
} // namespace

OstrelAgreementText::OstrelAgreementText(QWidget *parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setFixedHeight(kLineHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OstrelAgreementText::addPiece(const QString &text, const QString &target)
{
    QWidget *piece = nullptr;
    if (target.isEmpty()) {
        OstrelLabel *label = OstrelTheme::text(text, kTextSize, OstrelTheme::Regular, OstrelTheme::muted());
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        piece = label;
    } else {
        auto *link = new OstrelLinkButton(text);
        link->setObjectName(QStringLiteral("agreementLink"));
        link->setFont(OstrelTheme::ui(kTextSize, OstrelTheme::Semibold));
        // Mouse clicks go through the line's own hit test; keyboard and accessibility press the link.
        link->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(link, &QAbstractButton::clicked, this, [this, target] { report(target); });
        piece = link;
    }
    piece->setProperty(kTargetProperty, target);
    // Exact advance, so the pieces read as one line of text.
    const int width = QFontMetrics(piece->font()).horizontalAdvance(text) + 1;
    piece->setFixedSize(width, kLineHeight);
    m_layout->insertWidget(m_layout->count() - 1, piece);
    m_pieces.append(piece);
    int total = 0;
    for (QWidget *p : std::as_const(m_pieces))
        total += p->width();
    setFixedWidth(total);
}

QString OstrelAgreementText::targetAt(const QPoint &pos) const
{
    for (QWidget *piece : m_pieces)
        if (piece->geometry().contains(pos))
            return piece->property(kTargetProperty).toString();
    return {};
}

QRect OstrelAgreementText::pieceRect(int index) const
{
    return index >= 0 && index < m_pieces.size() ? m_pieces.at(index)->geometry() : QRect();
}

QString OstrelAgreementText::plainText() const
{
    QString text;
    for (QWidget *piece : m_pieces) {
        if (auto *label = qobject_cast<QLabel *>(piece))
            text += label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(piece))
            text += button->text();
    }
    return text;
}

void OstrelAgreementText::mousePressEvent(QMouseEvent *event)
{
    // Taking the press makes this line receive the release.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void OstrelAgreementText::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    report(targetAt(event->position().toPoint()));
}

void OstrelAgreementText::report(const QString &target)
{
    emit onClick(target);
}
