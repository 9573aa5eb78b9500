#include "help/ostrelspinner.h"

#include "platform/clock.h"
#include "theme/ostreltheme.h"

#include <QPainter>

OstrelSpinner::OstrelSpinner(Dispatcher *dispatcher, QWidget *parent)
    : QWidget(parent), m_dispatcher(dispatcher)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

OstrelSpinner::~OstrelSpinner()
{
    stopAnimation();
}

void OstrelSpinner::startAnimation()
{
    if (m_timer)
        return;
    m_timer = m_dispatcher->every(80, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void OstrelSpinner::stopAnimation()
{
    if (m_timer)
        m_dispatcher->cancel(m_timer);
    m_timer = 0;
}

void OstrelSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal r = std::min(width(), height()) / 2.0;
    QColor spoke = OstrelTheme::muted().resolved();
    for (int i = 0; i < 12; ++i) {
        // The newest spoke is the darkest; the ones behind it fade out.
        const int age = (m_step - i + 12) % 12;
        spoke.setAlphaF(1.0 - age / 13.0);
        p.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(i * 30);
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.95));
        p.restore();
    }
}
