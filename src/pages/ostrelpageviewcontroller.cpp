#include "pages/ostrelpageviewcontroller.h"
#include "pages/ostreltextfield.h"
#include "pages/inputrules.h"

#include "platform/clock.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "pages/ostrelsheet.h"
#include "theme/ostreltheme.h"
#include "session/sessionmanager.h"

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultGap = 14;
constexpr int kSideMargin = 32;
constexpr int kBottomMargin = 28;
constexpr int kMinimumHeight = 360;

// The sheet's close button. Its style sheet hides the platform's focus frame, so it draws its own
// ring, and only when the keyboard brought the focus.
class CloseButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        m_ring = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QToolButton::focusInEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event);
        if (!hasFocus() || !m_ring)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(OstrelTheme::brand().resolved().lighter(110), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    bool m_ring = false;
};

} // namespace

OstrelPageViewController::OstrelPageViewController(SessionManager *session, QWidget *parent)
    : QWidget(parent), m_session(session)
{
    Q_ASSERT(m_session);
}

OstrelPageViewController::~OstrelPageViewController()
{
    if (m_sheet)
        delete m_sheet.data();
}

// ---- building

void OstrelPageViewController::loadViewIfNeeded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    willBuildView();
    buildFrame();
    buildContent();
}

QSize OstrelPageViewController::sizeHint() const
{
    return m_loaded ? m_builtSize : frameSize(m_pageSize, availableArea());
}

QWidget *OstrelPageViewController::hostWindow() const
{
    if (m_hostWindow)
        return m_hostWindow;
    return m_presenter ? m_presenter->window() : nullptr;
}

QSize OstrelPageViewController::availableArea() const
{
    if (m_availableOverride)
        return *m_availableOverride;
    if (m_showsLogo) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry().size() : QSize(0, 0);
    }
    QWidget *window = hostWindow();
    return window ? window->size() : QSize(0, 0);
}

QSize OstrelPageViewController::frameSize(QSize pageSize, QSize available)
{
    int height = available.height() > 0 ? available.height() - 60 : pageSize.height();
    height = std::max(std::min(height, pageSize.height()), kMinimumHeight);
    int width = pageSize.width();
    if (available.width() > 0)
        width = std::min(width, available.width() - 24);
    return {width, height};
}

Qt::Alignment OstrelPageViewController::itemAlignment() const
{
    return m_showsLogo ? Qt::AlignHCenter : Qt::AlignLeft;
}

void OstrelPageViewController::buildFrame()
{
    m_builtSize = frameSize(m_pageSize, availableArea());
    resize(m_builtSize);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_root = new OstrelFlippedView(this);
    m_root->setObjectName(QStringLiteral("pageRoot"));
    OstrelTheme::setLayerBackground(OstrelTheme::screen(), m_root);
    outer->addWidget(m_root);

    auto *rootLayout = new QVBoxLayout(m_root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_root);
    // The column scrolls to the field Tab reaches; the scroller itself is no stop of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The column is sized here (fitDocument), not by the scroll area, which would squeeze items
    // whose height depends on their width instead of letting the page scroll.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The root paints the page background; the scroll area and its column stay see-through.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    rootLayout->addWidget(m_scroll);

    auto *document = new OstrelFlippedView;
    document->setObjectName(QStringLiteral("pageDocument"));
    auto *docLayout = new QVBoxLayout(document);
    docLayout->setContentsMargins(kSideMargin, m_showsLogo ? 56 : 30, kSideMargin, kBottomMargin);
    docLayout->setSpacing(0);
    m_stack = new OstrelPageStack(document);
    m_stack->setSpacing(kDefaultGap);
    docLayout->addWidget(m_stack);
    docLayout->addStretch(1);
    m_scroll->setWidget(document);
    document->setAutoFillBackground(false); // setWidget turned it on
    m_document = document;
    document->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);

    // A scroller that floats over the content and shows only while the page scrolls, so the column
    // keeps its width whether or not the page is taller than the window.
    m_scroller = new QScrollBar(Qt::Vertical, m_root);
    m_scroller->setObjectName(QStringLiteral("scroller"));
    m_scroller->hide();
    QScrollBar *inner = m_scroll->verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_scroller, &QScrollBar::setRange);
    // Content that grows past the page (a status line, a hint) shows the scroller for a moment,
    // so the reader knows there is more below.
    connect(inner, &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (max > m_scrollRange && isVisible())
            flashScroller();
        m_scrollRange = max;
    });
    connect(inner, &QScrollBar::valueChanged, m_scroller, &QScrollBar::setValue);
    connect(m_scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    connect(inner, &QScrollBar::valueChanged, this, [this] { flashScroller(); });
    placeScroller();

    if (m_showsLogo) {
        auto *logo = new OstrelImageView;
        logo->setObjectName(QStringLiteral("logo"));
        logo->setImage(OstrelTheme::imageNamed(QStringLiteral("smallLogo")));
        logo->setFixedSize(56, 56);
        logo->setAccessibleName(QStringLiteral("Ostrel VPN"));
        m_stack->addArrangedSubview(logo, Qt::AlignHCenter);
        m_stack->setCustomSpacing(20, logo);
    }

    addItemsAboveTitle();
    OstrelLabel *title =
        OstrelTheme::text(m_pageTitle, m_showsLogo ? 26 : 22, OstrelTheme::Bold, OstrelTheme::ink());
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setAlignment(m_showsLogo ? Qt::AlignHCenter | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    title->setAccessibleName(m_pageTitle);
    m_stack->addArrangedSubview(title);
    if (!m_pageSubtitle.isEmpty()) {
        m_stack->setCustomSpacing(4, title);
        OstrelLabel *subtitle = OstrelTheme::paragraph(m_pageSubtitle, 13, OstrelTheme::muted());
        subtitle->setObjectName(QStringLiteral("pageSubtitle"));
        if (m_showsLogo)
            subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_stack->addArrangedSubview(subtitle);
        m_stack->setCustomSpacing(24, subtitle);
    } else {
        m_stack->setCustomSpacing(24, title);
    }

    if (!m_showsLogo) {
        m_closeButton = new CloseButton(m_root);
        m_closeButton->setObjectName(QStringLiteral("closeButton"));
        m_closeButton->setIcon(
            OstrelTheme::symbolIcon(QStringLiteral("xmark.circle.fill"), OstrelTheme::muted()));
        const int side = OstrelTheme::symbolSide(24);
        m_closeButton->setIconSize(QSize(side, side));
        m_closeButton->setFixedSize(side, side);
        m_closeButton->setAutoRaise(true);
        m_closeButton->setCursor(Qt::PointingHandCursor);
        m_closeButton->setStyleSheet(
            QStringLiteral("QToolButton{border:none;background:transparent;padding:0;}"));
        m_closeButton->setToolTip(QStringLiteral("Close"));
        m_closeButton->setAccessibleName(QStringLiteral("Close"));
        connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });
        placeCloseButton();
    }
}

void OstrelPageViewController::placeCloseButton()
{
    if (!m_closeButton || !m_root)
        return;
    m_closeButton->move(m_root->width() - 18 - m_closeButton->width(), 18);
    m_closeButton->raise();
}

bool OstrelPageViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && m_fieldBoxes.contains(watched)) {
        auto *box = static_cast<QWidget *>(watched);
        if (QWidget *field = box->focusProxy())
            field->setFocus(Qt::MouseFocusReason);
        return true;
    }
    if ((watched == m_document || (m_scroll && watched == m_scroll->viewport())) &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        fitDocument();
    return QWidget::eventFilter(watched, event);
}

void OstrelPageViewController::fitDocument()
{
    if (!m_document || !m_scroll)
        return;
    // Exactly as wide as the visible area; as tall as the content needs at that width, and at
    // least as tall as the visible area.
    const QSize visible = m_scroll->viewport()->size();
    QLayout *layout = m_document->layout();
    // (A wrapping label's minimum assumes its narrowest width, so the height for the real width is
    // the better measure whenever there is one.)
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(visible.width())
                                                   : layout->minimumSize().height();
    const int height = std::max(visible.height(), needed);
    const QSize size(visible.width(), height);
    if (m_document->size() != size)
        m_document->resize(size);
}

void OstrelPageViewController::placeScroller()
{
    if (!m_scroller || !m_root)
        return;
    constexpr int width = 8;
    m_scroller->setGeometry(m_root->width() - width - 2, 2, width, m_root->height() - 4);
}

void OstrelPageViewController::flashScroller()
{
    Dispatcher *dispatcher = m_session->platform().dispatcher;
    dispatcher->cancel(m_scrollerHide);
    if (m_scroller->maximum() <= 0) {
        m_scroller->hide();
        return;
    }
    QColor thumb = OstrelTheme::muted().resolved();
    thumb.setAlphaF(0.6);
    m_scroller->setStyleSheet(
        QStringLiteral("QScrollBar:vertical{background:transparent;width:8px;margin:0;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:4px;min-height:24px;}"
                       "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
                       "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
            .arg(thumb.name(QColor::HexArgb)));
    m_scroller->show();
    m_scroller->raise();
    if (m_closeButton)
        m_closeButton->raise();
    m_scrollerHide = dispatcher->after(1000, m_scroller, [this] {
        if (!m_scroller->underMouse() && !m_scroller->isSliderDown())
            m_scroller->hide();
        else
            flashScroller();
    });
}

void OstrelPageViewController::setVisible(bool visible)
{
    if (visible)
        loadViewIfNeeded();
    QWidget::setVisible(visible);
}

void OstrelPageViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_focusGiven && m_initialFocus) {
        m_focusGiven = true;
        m_initialFocus->setFocus(Qt::OtherFocusReason);
    }
}

void OstrelPageViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeScroller();
    placeCloseButton();
}

void OstrelPageViewController::keyPressEvent(QKeyEvent *event)
{
    const bool plain = !(event->modifiers() & ~(Qt::KeypadModifier));
    if (event->key() == Qt::Key_Escape && plain) {
        if (m_showsLogo) {
            event->ignore();
            return;
        }
        close();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain && m_defaultButton) {
        if (m_defaultButton->isEnabled() && m_defaultButton->isVisible())
            m_defaultButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- builders

void OstrelPageViewController::add(QWidget *view)
{
    add(view, -1);
}

void OstrelPageViewController::add(QWidget *view, int spacing)
{
    loadViewIfNeeded();
    const QList<QWidget *> items = m_stack->arrangedSubviews();
    if (spacing >= 0 && !items.isEmpty())
        m_stack->setCustomSpacing(spacing, items.last());
    m_stack->addArrangedSubview(view);
}

OstrelFlippedView *OstrelPageViewController::card()
{
    auto *box = new OstrelFlippedView;
    box->setCornerRadius(14);
    box->setBorderWidth(1);
    OstrelTheme::setLayerBackground(OstrelTheme::cardFill(), box);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), box);
    return box;
}

QLineEdit *OstrelPageViewController::addField(const QString &label, const QString &placeholder, bool secure)
{
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("field"));
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    OstrelLabel *caption = OstrelTheme::text(label, 12, OstrelTheme::Semibold, OstrelTheme::muted());
    caption->setContentsMargins(2, 0, 0, 0);
    layout->addWidget(caption);

    OstrelFlippedView *box = card();
    box->setCornerRadius(12);
    box->setFixedHeight(44);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 0, 14, 0);
    auto *field = new OstrelTextField;
    field->setFrame(false);
    field->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    field->setPlaceholderText(placeholder);
    field->setFont(OstrelTheme::ui(14, OstrelTheme::Regular));
    field->setAccessibleName(label);
    // Typed verbatim: no capitalisation or prediction from an input method.
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               (secure ? Qt::ImhHiddenText | Qt::ImhSensitiveData : Qt::ImhNone));
    OstrelTheme::setTextColor(OstrelTheme::ink(), field);
    OstrelTheme::bindFieldColors(field);
    boxLayout->addWidget(field, 0, Qt::AlignVCenter);
    // A click anywhere in the box, not only on the line edit's own height, focuses the field.
    box->setCursor(Qt::IBeamCursor);
    box->setFocusProxy(field);
    box->installEventFilter(this);
    m_fieldBoxes.insert(box);
    layout->addWidget(box);
    caption->setBuddy(field);

    add(container);
    return field;
}

OstrelPrimaryButton *OstrelPageViewController::addPrimary(const QString &title, std::function<void()> action)
{
    auto *button = new OstrelPrimaryButton(title);
    connect(button, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
    add(button, 22);
    return button;
}

void OstrelPageViewController::setPrimary(QAbstractButton *button, const QString &title, bool enabled)
{
    if (!button)
        return;
    button->setEnabled(enabled);
    button->setText(title);
    button->update();
}

OstrelLinkButton *OstrelPageViewController::addLink(const QString &title, std::function<void()> action)
{
    loadViewIfNeeded();
    auto *link = new OstrelLinkButton(title);
    connect(link, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
    m_stack->addArrangedSubview(link, itemAlignment());
    return link;
}

OstrelLabel *OstrelPageViewController::addStatus()
{
    OstrelLabel *label = OstrelTheme::paragraph(QString(), 13, OstrelTheme::redInk());
    label->setObjectName(QStringLiteral("status"));
    label->hide();
    add(label, 10);
    return label;
}

void OstrelPageViewController::setStatus(const QString &text, bool error, QLabel *on)
{
    if (!on)
        return;
    on->setText(text);
    if (auto *label = qobject_cast<OstrelLabel *>(on))
        label->setTextColor(error ? OstrelTheme::redInk() : OstrelTheme::green());
    else
        OstrelTheme::setTextColor(error ? OstrelTheme::redInk() : OstrelTheme::green(), on);
    on->setAccessibleName(text);
    on->setVisible(!text.isEmpty());
}

OstrelLabel *OstrelPageViewController::addNote(const QString &text)
{
    OstrelLabel *label = OstrelTheme::paragraph(text, 12, OstrelTheme::faint());
    label->setObjectName(QStringLiteral("note"));
    if (m_showsLogo)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    add(label);
    return label;
}

void OstrelPageViewController::close()
{
    // The owner decides what back means; it may delete this page from inside the slot.
    if (isSignalConnected(QMetaMethod::fromSignal(&OstrelPageViewController::onBack))) {
        emit onBack();
        return;
    }
    if (m_presenter)
        m_presenter->dismissSheet();
}

// ---- sheets

void OstrelPageViewController::presentSheet(OstrelPageViewController *page)
{
    if (!page)
        return;
    dismissSheet();
    page->m_presenter = this;
    page->loadViewIfNeeded();
    m_presented = page;
    m_sheet = OstrelSheet::present(this, page, page->sizeHint(), page->pageTitle());
}

void OstrelPageViewController::dismissSheet()
{
    if (m_sheet)
        m_sheet->close();
    m_sheet = nullptr;
    m_presented = nullptr;
}

void OstrelPageViewController::updatePasswordHint(OstrelLabel *hint, const QString &password)
{
    if (!hint)
        return;
    bool strong = false;
    hint->setText(InputRules::passwordHint(password, &strong));
    hint->setTextColor(strong ? OstrelTheme::green() : OstrelTheme::faint());
}
