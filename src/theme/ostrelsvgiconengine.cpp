#include "theme/ostrelsvgiconengine.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSharedPointer>
#include <QSvgRenderer>

namespace {

// Parsed files, kept for the process: the app draws a few dozen distinct files at most.
QSharedPointer<QSvgRenderer> rendererFor(const QString &path)
{
    static QHash<QString, QSharedPointer<QSvgRenderer>> renderers;
    auto it = renderers.constFind(path);
    if (it != renderers.constEnd())
        return *it;
    auto renderer = QSharedPointer<QSvgRenderer>::create(path);
    if (!renderer->isValid())
        renderer.reset();
    renderers.insert(path, renderer);
    return renderer;
}

QRectF fitted(QSizeF content, const QRectF &box)
{
    if (content.isEmpty())
        return box;
    content.scale(box.size(), Qt::KeepAspectRatio);
    QRectF r(QPointF(), content);
    r.moveCenter(box.center());
    return r;
}

} // namespace

OstrelSvgIconEngine::OstrelSvgIconEngine(const QString &path, std::optional<OstrelColor> tint)
    : m_path(path), m_tint(std::move(tint))
{
}

QSize OstrelSvgIconEngine::naturalSize(const QString &path)
{
    const auto renderer = rendererFor(path);
    return renderer ? renderer->defaultSize() : QSize();
}

QPixmap OstrelSvgIconEngine::render(const QString &path, QSize size, const std::optional<QColor> &tint,
                                    qreal dpr)
{
    if (size.isEmpty() || path.isEmpty())
        return QPixmap();
    if (dpr <= 0)
        dpr = 1;
    const QString key = QStringLiteral("ostrelsvg|%1|%2x%3|%4|%5")
                            .arg(path)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(tint ? QString::number(tint->rgba64(), 16) : QStringLiteral("-"))
                            .arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    const auto renderer = rendererFor(path);
    if (!renderer)
        return QPixmap();
    const QSize device = (QSizeF(size) * dpr).toSize();
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF target = fitted(renderer->viewBoxF().size(), QRectF(QPointF(), QSizeF(device)));
        // Some drawings reach past their view box and rely on a clip path to hide it.
        p.setClipRect(target);
        renderer->render(&p, target);
        if (tint) {
            p.setClipping(false);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), *tint);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void OstrelSvgIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State)
{
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : qreal(1);
    const QRectF target = fitted(naturalSize(m_path), rect);
    const QPixmap pm = render(m_path, target.size().toSize(),
                              m_tint ? std::optional<QColor>(m_tint->resolved()) : std::nullopt, dpr);
    if (pm.isNull())
        return;
    const qreal old = painter->opacity();
    if (mode == QIcon::Disabled)
        painter->setOpacity(old * 0.35);
    painter->drawPixmap(target.topLeft(), pm);
    painter->setOpacity(old);
}

QPixmap OstrelSvgIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1);
}

QPixmap OstrelSvgIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                                          qreal scale)
{
    QPixmap pm((QSizeF(size) * scale).toSize());
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(), size), mode, state);
    return pm;
}

QSize OstrelSvgIconEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State)
{
    return fitted(naturalSize(m_path), QRectF(QPointF(), QSizeF(size))).size().toSize();
}

QIconEngine *OstrelSvgIconEngine::clone() const
{
    return new OstrelSvgIconEngine(m_path, m_tint);
}
