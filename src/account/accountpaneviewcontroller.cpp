#include "account/accountpaneviewcontroller.h"

#include "account/ostrelaccountrow.h"
#include "account/ostrelswitch.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "pages/ostrelsheet.h"
#include "platform/alertpresenter.h"
#include "platform/appactions.h"
#include "platform/bundleinfo.h"
#include "platform/loginitem.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/ostrelmessages.h"
#include "session/sessionmanager.h"
#include "session/subscriptionservice.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostrelpopups.h"
#include "theme/ostreltheme.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Protocol popup titles in menu order, with the value stored for each.
struct ProtocolChoice
{
    const char *title;
    const char *stored;
};
constexpr ProtocolChoice kProtocols[] = {
    {"Automatic", "Automatic"},
    {"IKEv2", "IKEV2"},
    {"OpenVPN", "OpenVPN"},
    {"IPSec", "IPSec"},
};

struct PageInfo
{
    const char *title;
    QSize size;
};
PageInfo pageInfo(AccountPage page)
{
    switch (page) {
    case AccountPage::EditProfile:
        return {"Edit profile", {500, 580}};
    case AccountPage::ChangePassword:
        return {"Change password", {500, 560}};
    case AccountPage::Devices:
        return {"Devices", {540, 600}};
    case AccountPage::LinkTV:
        return {"Link a TV", {500, 560}};
    case AccountPage::InviteFriends:
        return {"Invite friends", {500, 440}};
    }
    return {"", {500, 560}};
}

// Stands in for an account page that is not part of the app yet: its title and a way back.
class PlaceholderPage : public OstrelPageViewController
{
public:
    PlaceholderPage(SessionManager *session, AccountPage page) : OstrelPageViewController(session)
    {
        const PageInfo info = pageInfo(page);
        setPageTitle(QString::fromLatin1(info.title));
        setPageSize(info.size);
    }
};

// The protocol popup. Qt's own combo box interface on Linux is named by its current title; this
// one is named "Protocol", with the title as its value.
class ProtocolPopup final : public QComboBox
{
};

class ProtocolPopupAccessible final : public QAccessibleWidget
{
public:
    explicit ProtocolPopupAccessible(ProtocolPopup *popup) : QAccessibleWidget(popup, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return popup()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = popup()->view()->isVisible();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        names.prepend(showMenuAction());
        names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction() || action == showMenuAction())
            popup()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox *popup() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *protocolPopupFactory(const QString &, QObject *object)
{
    if (auto *popup = dynamic_cast<ProtocolPopup *>(object))
        return new ProtocolPopupAccessible(popup);
    return nullptr;
}

// The card's text column: name above the centre line, e-mail below it.
void placeAroundCentre(QWidget *upper, QWidget *lower, int x, int width, int cardHeight)
{
    const int centre = cardHeight / 2;
    const int uh = upper->sizeHint().height();
    const int lh = lower->sizeHint().height();
    upper->setGeometry(x, centre + 1 - uh, std::max(0, width), uh);
    lower->setGeometry(x, centre + 2, std::max(0, width), lh);
}

} // namespace

AccountPaneViewController::AccountPaneViewController(const Platform &platform,
                                                     const Dependencies &dependencies, QWidget *parent)
    : OstrelFlippedView(parent), m_platform(platform), m_deps(dependencies)
{
    m_loginItem = m_deps.loginItem;
    if (!m_loginItem) {
        const BundleInfo *bundle = m_platform.bundle;
        m_ownLoginItem = std::make_unique<LoginItem>(bundle ? bundle->identifier : QString(),
                                                     bundle ? bundle->executablePath : QString());
        m_loginItem = m_ownLoginItem.get();
    }
    resize(812, 680);
    setBackground(OstrelTheme::screen());
    build();
    refresh();
}

AccountPaneViewController::~AccountPaneViewController() = default;

// ---- building -------------------------------------------------------------------------------

void AccountPaneViewController::add(QWidget *view, int spacingBefore)
{
    if (m_stack->count() > 0)
        m_stack->addSpacing(spacingBefore);
    // One-line text labels keep their own width; everything else spans the column, so a
    // wrapping note wraps at the column's edge.
    auto *label = qobject_cast<OstrelLabel *>(view);
    if (label && !label->wordWrap())
        m_stack->addWidget(view, 0, Qt::AlignLeft);
    else
        m_stack->addWidget(view);
}

OstrelFlippedView *AccountPaneViewController::card()
{
    auto *c = new OstrelFlippedView;
    c->setCornerRadius(16);
    c->setBackground(OstrelTheme::cardFill());
    c->setBorder(OstrelTheme::hairline(), 1);
    return c;
}

OstrelLabel *AccountPaneViewController::sectionTitle(const QString &text)
{
    OstrelLabel *label = OstrelTheme::text(text.toUpper(), 11, OstrelTheme::Semibold, OstrelTheme::faint());
    QFont f = label->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(f);
    return label;
}

OstrelAccountRow *AccountPaneViewController::row(const QString &title, const QString &value,
                                                 QWidget *accessory, const OstrelColor *color,
                                                 std::function<void()> action)
{
    if (!accessory && !color && action) {
        auto *chevron = new OstrelImageView;
        chevron->setSymbol(QStringLiteral("chevron.right"), 12, OstrelTheme::Semibold);
        chevron->setTint(OstrelTheme::faint());
        accessory = chevron;
    }
    auto *r = new OstrelAccountRow(title, value, accessory, color);
    if (action)
        r->setOnClick(std::move(action));
    m_rows.append(r);
    return r;
}

OstrelFlippedView *AccountPaneViewController::group(const QList<OstrelAccountRow *> &rows)
{
    OstrelFlippedView *c = card();
    auto *layout = new QVBoxLayout(c);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        rows[i]->setDivider(i > 0);
        layout->addWidget(rows[i]);
    }
    return c;
}

OstrelSwitch *AccountPaneViewController::makeSwitch(const QString &key, bool defaultOn,
                                                    void (AccountPaneViewController::*action)(OstrelSwitch *))
{
    auto *control = new OstrelSwitch;
    control->setObjectName(key);
    control->setChecked(m_platform.defaults->contains(key) ? m_platform.defaults->boolForKey(key)
                                                           : defaultOn);
    connect(control, &QAbstractButton::clicked, this, [this, control, action] { (this->*action)(control); });
    m_switches.append(control);
    return control;
}

QString AccountPaneViewController::versionLabel() const
{
    const BundleInfo *b = m_platform.bundle;
    return QStringLiteral("Version %1 (%2)")
        .arg(b ? b->shortVersion : QString(), b ? b->buildVersion : QString());
}

void AccountPaneViewController::build()
{
    m_scroll = new QScrollArea(this);
    // Tab goes from control to control and the column follows; the area itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_document = new OstrelFlippedView;
    m_stack = new QVBoxLayout(m_document);
    m_stack->setContentsMargins(36, 44, 36, 36);
    m_stack->setSpacing(0);
    m_scroll->setWidget(m_document);
    // No background of its own: the pane's layer shows through and follows the appearance.
    // (The scroll area turns filling on for its widget.)
    m_scroll->viewport()->setAutoFillBackground(false);
    m_document->setAutoFillBackground(false);

    // 1. Title
    add(OstrelTheme::text(QStringLiteral("Account"), 26, OstrelTheme::Bold, OstrelTheme::ink()), 0);

    // 2. Profile card
    m_profileCard = card();
    m_profileCard->setFixedHeight(88);
    m_avatarCircle = new OstrelFlippedView(m_profileCard);
    m_avatarCircle->setCornerRadius(26);
    m_avatarCircle->setBackground(OstrelTheme::brand().withAlpha(0.16));
    m_avatar = OstrelTheme::text(QString(), 18, OstrelTheme::Semibold, OstrelTheme::redInk());
    m_avatar->setParent(m_avatarCircle);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_name = OstrelTheme::text(QString(), 17, OstrelTheme::Semibold, OstrelTheme::ink());
    m_name->setParent(m_profileCard);
    m_email = OstrelTheme::text(QString(), 13, OstrelTheme::Regular, OstrelTheme::muted());
    m_email->setParent(m_profileCard);
    m_editProfile = new QPushButton(QStringLiteral("Edit profile"), m_profileCard);
    m_editProfile->setCursor(Qt::PointingHandCursor);
    connect(m_editProfile, &QPushButton::clicked, this, &AccountPaneViewController::editProfile);
    add(m_profileCard, 20);

    // 3. Plan card
    m_planCard = card();
    m_planCard->setFixedHeight(68);
    m_planTitle = OstrelTheme::text(QString(), 15, OstrelTheme::Semibold, OstrelTheme::ink());
    m_planTitle->setParent(m_planCard);
    m_planDetail = OstrelTheme::text(QString(), 12, OstrelTheme::Regular, OstrelTheme::muted());
    m_planDetail->setParent(m_planCard);
    m_manage = new QPushButton(QStringLiteral("Manage"), m_planCard);
    m_manage->setCursor(Qt::PointingHandCursor);
    connect(m_manage, &QPushButton::clicked, this, &AccountPaneViewController::showSubscription);
    add(m_planCard, 10);

    // 4.-6. Connection
    add(sectionTitle(QStringLiteral("Connection")), 26);
    static const bool popupAccessible = [] {
        QAccessible::installFactory(protocolPopupFactory);
        return true;
    }();
    Q_UNUSED(popupAccessible);
    m_protocol = new ProtocolPopup;
    for (const ProtocolChoice &c : kProtocols)
        m_protocol->addItem(QString::fromLatin1(c.title));
    m_protocol->setAccessibleName(QStringLiteral("Protocol"));
    OstrelPopups::styleComboBox(m_protocol);
    // A value in a list row, not a form field: shorter than one, to sit inside the row.
    m_protocol->setFixedHeight(34);
    {
        QString stored = m_platform.defaults->stringForKey(SettingsKeys::ProtocolName);
        if (stored.isEmpty())
            stored = QStringLiteral("automatic");
        QString title = protocolTitle(stored);
        if (m_protocol->findText(title) < 0)
            title = protocolTitle(QStringLiteral("automatic"));
        m_protocol->setCurrentText(title);
    }
    connect(m_protocol, &QComboBox::activated, this, [this] { protocolChanged(); });
    auto presentAction = [this](AccountPage page) { return [this, page] { presentPage(page); }; };
    add(group({
            row(QStringLiteral("Protocol"), {}, m_protocol),
            row(QStringLiteral("Kill switch"), {},
                makeSwitch(SettingsKeys::KillSwitch, false, &AccountPaneViewController::killSwitchChanged)),
            row(QStringLiteral("Ad and tracker blocking"), {},
                makeSwitch(SettingsKeys::AdBlocker, false, &AccountPaneViewController::adBlockChanged)),
            row(QStringLiteral("Connect when Ostrel opens"), {},
                makeSwitch(SettingsKeys::AutoConnectOnLaunch, false,
                           &AccountPaneViewController::toggleChanged)),
            row(QStringLiteral("Connect when joining Wi-Fi"), {},
                makeSwitch(SettingsKeys::AutoConnectWifi, false, &AccountPaneViewController::toggleChanged)),
            row(QStringLiteral("Link a TV"), {}, nullptr, nullptr, presentAction(AccountPage::LinkTV)),
        }),
        8);
    add(OstrelTheme::paragraph(
            QStringLiteral("Kill switch keeps your traffic inside the VPN: if the connection drops, macOS "
                           "waits for Ostrel to reconnect instead of going online without protection. It "
                           "applies from your next connection."),
            12, OstrelTheme::faint()),
        8);

    // 7.-8. App
    add(sectionTitle(QStringLiteral("App")), 26);
    QList<OstrelAccountRow *> app = {
        row(QStringLiteral("Dark mode"), {},
            makeSwitch(SettingsKeys::DarkMode, true, &AccountPaneViewController::darkModeChanged)),
        row(QStringLiteral("Connection notifications"), {},
            makeSwitch(SettingsKeys::AllowNotifications, false, &AccountPaneViewController::toggleChanged)),
        row(QStringLiteral("Offers and tips"), {},
            makeSwitch(SettingsKeys::MarketingOptIn, false, &AccountPaneViewController::offersChanged)),
        row(QStringLiteral("Check for updates"), versionLabel(), nullptr, nullptr,
            [this] { checkForUpdates(); }),
        row(QStringLiteral("Connect or disconnect with ⌃⇧C"), {},
            makeSwitch(SettingsKeys::GlobalShortcut, false, &AccountPaneViewController::shortcutChanged)),
    };
    if (m_loginItem->isAvailable()) {
        OstrelSwitch *login =
            makeSwitch(SettingsKeys::OpenAtLogin, false, &AccountPaneViewController::openAtLoginChanged);
        // Shows the registration itself, never a stored value.
        login->setChecked(m_loginItem->isEnabled());
        app.append(row(QStringLiteral("Open Ostrel at login"), {}, login));
    }
    add(group(app), 8);

    // 9.-10. Account
    SessionManager *session = m_deps.session;
    add(sectionTitle(QStringLiteral("Account")), 26);
    add(group({
            row(QStringLiteral("Change password"), {}, nullptr, nullptr,
                presentAction(AccountPage::ChangePassword)),
            row(QStringLiteral("Devices"), {}, nullptr, nullptr, presentAction(AccountPage::Devices)),
            row(QStringLiteral("Help and support"), {}, nullptr, nullptr,
                [this] { showSection(Section::Help); }),
            row(QStringLiteral("Invite friends"), {}, nullptr, nullptr,
                presentAction(AccountPage::InviteFriends)),
            row(QStringLiteral("Terms of service"), {}, nullptr, nullptr,
                [this, session] { present(OstrelPolicyViewController::terms(session)); }),
            row(QStringLiteral("Privacy policy"), {}, nullptr, nullptr,
                [this, session] { present(OstrelPolicyViewController::privacy(session)); }),
        }),
        8);

    // 11. Sign out
    const OstrelColor red = OstrelTheme::redInk();
    add(group({row(QStringLiteral("Sign out"), {}, nullptr, &red, [this] { signOut(); })}), 16);

    // 12. Footer
    const QString version = m_platform.bundle ? m_platform.bundle->shortVersion : QString();
    add(OstrelTheme::text(QStringLiteral("Ostrel VPN %1 · no activity logs").arg(version), 12,
                          OstrelTheme::Regular, OstrelTheme::faint()),
        18);
    m_stack->addStretch(1);
}

void AccountPaneViewController::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    m_scroll->setGeometry(rect());
    layoutCards();
}

void AccountPaneViewController::layoutCards()
{
    // Profile card
    const int pw = m_profileCard->width();
    const int ph = m_profileCard->height();
    m_avatarCircle->setGeometry(18, (ph - 52) / 2, 52, 52);
    m_avatar->setGeometry(0, 0, 52, 52);
    const QSize eb = m_editProfile->sizeHint();
    m_editProfile->setGeometry(pw - 18 - eb.width(), (ph - eb.height()) / 2, eb.width(), eb.height());
    const int textX = 18 + 52 + 14;
    placeAroundCentre(m_name, m_email, textX, m_editProfile->x() - 12 - textX, ph);

    // Plan card
    const int cw = m_planCard->width();
    const int ch = m_planCard->height();
    const QSize mb = m_manage->sizeHint();
    m_manage->setGeometry(cw - 18 - mb.width(), (ch - mb.height()) / 2, mb.width(), mb.height());
    placeAroundCentre(m_planTitle, m_planDetail, 18, m_manage->x() - 12 - 18, ch);
}

void AccountPaneViewController::showEvent(QShowEvent *event)
{
    OstrelFlippedView::showEvent(event);
    refresh();
    QPointer<AccountPaneViewController> self(this);
    m_deps.session->fetchUserProfile([self](std::optional<QJsonObject>, std::optional<OstrelError>) {
        if (self)
            self->refresh();
    });
    m_deps.subscriptions->fetchCurrent([self](const std::optional<OstrelSubscription> &) {
        if (self)
            self->refresh();
    });
}

// ---- refresh --------------------------------------------------------------------------------

void AccountPaneViewController::refresh()
{
    SessionManager *session = m_deps.session;
    m_name->setText(OstrelTheme::displayNameForUser(*session));
    m_email->setText(session->userProfile().value_or(UserProfile{}).email);
    m_avatar->setText(OstrelTheme::initialsForUser(*session));

    const auto sub = m_deps.subscriptions->cached();
    if (!sub) {
        m_planTitle->setText(QStringLiteral("Checking your plan…"));
        m_planDetail->setText(QString());
    } else if (sub->daysLeft == 0) {
        m_planTitle->setText(QStringLiteral("No active plan"));
        m_planDetail->setText(QStringLiteral("Pick a plan to unlock every location"));
    } else {
        m_planTitle->setText(sub->isTrial              ? QStringLiteral("Free trial")
                             : sub->planName.isEmpty() ? QStringLiteral("Premium")
                                                       : sub->planName);
        const QString status = sub->statusText.isEmpty() ? QStringLiteral("Active") : sub->statusText;
        // One multi-argument call: texts from the backend may themselves contain "%1".
        m_planDetail->setText(QStringLiteral("%1 · %2 day%3 left")
                                  .arg(status, QString::number(sub->daysLeft),
                                       sub->daysLeft == 1 ? QString() : QStringLiteral("s")));
    }
    layoutCards();
    emit accountRefreshed();
}

// ---- actions --------------------------------------------------------------------------------

void AccountPaneViewController::showSection(Section section)
{
    emit sectionRequested(section);
}

QString AccountPaneViewController::pageTitle(AccountPage page)
{
    return QString::fromLatin1(pageInfo(page).title);
}

void AccountPaneViewController::presentPage(AccountPage page)
{
    OstrelPageViewController *made = m_deps.pages ? m_deps.pages(page) : nullptr;
    present(made ? made : new PlaceholderPage(m_deps.session, page));
}

void AccountPaneViewController::editProfile()
{
    presentPage(AccountPage::EditProfile);
}

void AccountPaneViewController::present(OstrelPageViewController *page)
{
    if (!page)
        return;
    // One sheet at a time: a second one would stack window-modal dialogs over each other.
    if (m_presented) {
        page->deleteLater();
        return;
    }
    page->setHostWindow(window());
    page->loadViewIfNeeded();
    m_presented = page;
    QPointer<AccountPaneViewController> self(this);
    QPointer<QDialog> dialog(OstrelSheet::present(this, page, page->sizeHint(), page->pageTitle()));
    connect(page, &OstrelPageViewController::onBack, this, [self, dialog] {
        if (dialog)
            dialog->close();
        if (self)
            self->refresh();
    });
}

void AccountPaneViewController::checkForUpdates()
{
    QPointer<AccountPaneViewController> self(this);
    auto done = [self](const QString &message) {
        // The updater shows its own sheet for a ready update.
        if (!self || message == QLatin1String("Update ready") || !self->window())
            return;
        AlertRequest alert;
        alert.title = message;
        alert.text = self->versionLabel();
        alert.sheetParent = self->window();
        self->m_platform.alerts->present(alert, [](int) {});
    };
    if (m_deps.checkForUpdates)
        m_deps.checkForUpdates(std::move(done));
}

void AccountPaneViewController::signOut()
{
    AlertRequest alert;
    alert.title = QStringLiteral("Sign out of Ostrel VPN?");
    alert.text = QStringLiteral("The VPN disconnects and you'll need to sign in again.");
    alert.buttons = {QStringLiteral("Sign out"), QStringLiteral("Cancel")};
    alert.sheetParent = window();
    QPointer<AccountPaneViewController> self(this);
    m_platform.alerts->present(alert, [self](int button) {
        if (button == 0 && self && self->m_deps.app)
            self->m_deps.app->signOut();
    });
}

QString AccountPaneViewController::storedProtocol(const QString &title)
{
    for (const ProtocolChoice &c : kProtocols) {
        if (title == QLatin1String(c.title))
            return QString::fromLatin1(c.stored);
    }
    return QStringLiteral("Automatic");
}

QString AccountPaneViewController::protocolTitle(const QString &stored)
{
    const QString key = stored.toLower();
    for (const ProtocolChoice &c : kProtocols) {
        if (key == QString::fromLatin1(c.stored).toLower())
            return QString::fromLatin1(c.title);
    }
    return QString();
}

void AccountPaneViewController::protocolChanged()
{
    m_platform.defaults->setValue(SettingsKeys::ProtocolName, storedProtocol(m_protocol->currentText()));
}

void AccountPaneViewController::toggleChanged(OstrelSwitch *control)
{
    m_platform.defaults->setValue(control->objectName(), control->isChecked());
}

void AccountPaneViewController::killSwitchChanged(OstrelSwitch *control)
{
    toggleChanged(control);
    // Otherwise the setting applies from the next connection; a block with no tunnel ends now.
    if (!control->isChecked())
        emit killSwitchTurnedOff();
}

void AccountPaneViewController::adBlockChanged(OstrelSwitch *control)
{
    m_platform.defaults->setValue(SettingsKeys::AdBlocker, control->isChecked());
    m_platform.defaults->setValue(SettingsKeys::TrackerBlocker, control->isChecked());
}

void AccountPaneViewController::darkModeChanged(OstrelSwitch *control)
{
    m_platform.defaults->setValue(SettingsKeys::DarkMode, control->isChecked());
    OstrelTheme::applyAppearance();
}

void AccountPaneViewController::offersChanged(OstrelSwitch *control)
{
    m_platform.defaults->setValue(SettingsKeys::MarketingOptIn, control->isChecked());
    if (m_deps.registerDevice)
        m_deps.registerDevice();
    else
        OstrelMessages::registerDevice(m_deps.session);
}

void AccountPaneViewController::shortcutChanged(OstrelSwitch *control)
{
    m_platform.defaults->setValue(SettingsKeys::GlobalShortcut, control->isChecked());
    if (m_deps.app)
        m_deps.app->applyGlobalShortcut();
}

void AccountPaneViewController::openAtLoginChanged(OstrelSwitch *control)
{
    const bool wanted = control->isChecked();
    // A failed write leaves the registration as it was, and the switch shows that.
    if (!m_loginItem->setEnabled(wanted))
        control->setChecked(!wanted);
}

OstrelAccountRow *AccountPaneViewController::rowTitled(const QString &title) const
{
    for (OstrelAccountRow *r : m_rows) {
        if (r->accessibleName() == title)
            return r;
    }
    return nullptr;
}

OstrelSwitch *AccountPaneViewController::switchFor(const QString &key) const
{
    for (OstrelSwitch *s : m_switches) {
        if (s->objectName() == key)
            return s;
    }
    return nullptr;
}

OstrelPageViewController *AccountPaneViewController::presentedPage() const
{
    return m_presented;
}
