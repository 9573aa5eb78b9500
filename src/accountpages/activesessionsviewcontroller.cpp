#include "accountpages/activesessionsviewcontroller.h"

#include "accountpages/devicescontroller.h"
#include "accountpages/devicesmodel.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "platform/alertpresenter.h"
#include "session/sessionmanager.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QPersistentModelIndex>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const QString kSignOutAll = QStringLiteral("Sign out all other devices");
const QString kLoadFailed = QStringLiteral("Couldn't load your devices. Try again in a moment.");
constexpr int kRowHeight = 64;
constexpr int kTextLeft = 18 + 24 + 14;

// One device: symbol, name over detail line, and "This device" or a "Sign out" button at the right.
class DeviceRow : public QWidget
{
public:
    DeviceRow(OstrelImageView *symbol, OstrelLabel *name, OstrelLabel *detail, QWidget *accessory,
              bool divider)
        : m_symbol(symbol), m_name(name), m_detail(detail), m_accessory(accessory)
    {
        setObjectName(QStringLiteral("deviceRow"));
        setFixedHeight(kRowHeight);
        for (QWidget *w : {static_cast<QWidget *>(symbol), static_cast<QWidget *>(name),
                           static_cast<QWidget *>(detail), accessory})
            w->setParent(this);
        if (divider) {
            m_divider = new QWidget(this);
            m_divider->setObjectName(QStringLiteral("divider"));
            m_divider->setAutoFillBackground(true);
            OstrelTheme::setLayerBackground(OstrelTheme::hairline(), m_divider);
        }
    }

    OstrelLabel *name() const { return m_name; }
    OstrelLabel *detail() const { return m_detail; }
    QWidget *accessory() const { return m_accessory; }
    OstrelImageView *symbol() const { return m_symbol; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int mid = height() / 2;
        m_symbol->setGeometry(18, mid - 12, 24, 24);
        const QSize a = m_accessory->sizeHint();
        const int ax = width() - 16 - a.width();
        m_accessory->setGeometry(ax, mid - a.height() / 2, a.width(), a.height());
        const int textWidth = std::max(0, ax - 12 - kTextLeft);
        const int nameHeight = m_name->sizeHint().height();
        m_name->setGeometry(kTextLeft, mid + 1 - nameHeight, textWidth, nameHeight);
        m_detail->setGeometry(kTextLeft, mid + 2, textWidth, m_detail->sizeHint().height());
        if (m_divider)
            m_divider->setGeometry(kTextLeft, 0, width() - kTextLeft, 1);
    }

private:
    OstrelImageView *m_symbol;
    OstrelLabel *m_name;
    OstrelLabel *m_detail;
    QWidget *m_accessory;
    QWidget *m_divider = nullptr;
};

} // namespace

ActiveSessionsViewController::ActiveSessionsViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent), m_controller(new DevicesController(session, this))
{
    setObjectName(QStringLiteral("ActiveSessionsViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Devices"));
    setPageSubtitle(
        QStringLiteral("Everywhere your account is signed in. Sign out anything you don't recognise."));
    setPageSize(QSize(540, 600));

    connect(m_controller, &DevicesController::loaded, this, [this](bool keepStatus) {
        if (!keepStatus)
            setStatus(QString(), true, m_status);
        render();
    });
    connect(m_controller, &DevicesController::loadFailed, this,
            [this] { setStatus(kLoadFailed, true, m_status); });
    connect(m_controller, &DevicesController::signOutFailed, this, [this](const QString &id) {
        const QList<QWidget *> shown = rows();
        for (int i = 0; i < shown.size() && i < devices()->rowCount(); ++i) {
            if (devices()->entry(i).id != id)
                continue;
            if (auto *button = shown.at(i)->findChild<QPushButton *>(QStringLiteral("revoke")))
                button->setEnabled(true);
        }
        setStatus(QStringLiteral("Couldn't sign that device out. Try again."), true, m_status);
    });
    connect(m_controller, &DevicesController::othersSignedOut, this, [this](int failures) {
        setPrimary(m_signOutOthers, kSignOutAll, true);
        if (failures > 0)
            setStatus(QStringLiteral("Some devices couldn't be signed out. Try again."), true, m_status);
        else
            setStatus(QStringLiteral("Other devices are signed out."), false, m_status);
    });
}

DevicesModel *ActiveSessionsViewController::devices() const
{
    return m_controller->model();
}

void ActiveSessionsViewController::buildContent()
{
    m_card = card();
    m_card->setObjectName(QStringLiteral("devicesCard"));
    m_card->setMinimumHeight(64);
    m_list = new QVBoxLayout(m_card);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    add(m_card);
    m_status = addStatus();
    m_status->setText(QStringLiteral("Loading devices…"));
    m_status->setTextColor(OstrelTheme::faint());
    m_status->show();
    m_signOutOthers = addPrimary(kSignOutAll, [this] { signOutOthersTapped(); });
    m_signOutOthers->setObjectName(QStringLiteral("signOutOthers"));
    m_signOutOthers->hide();
}

void ActiveSessionsViewController::showEvent(QShowEvent *event)
{
    OstrelPageViewController::showEvent(event);
    if (!event->spontaneous())
        load();
}

QList<QWidget *> ActiveSessionsViewController::rows() const
{
    QList<QWidget *> out;
    if (!m_list)
        return out;
    for (int i = 0; i < m_list->count(); ++i) {
        if (QWidget *w = m_list->itemAt(i)->widget())
            out << w;
    }
    return out;
}

void ActiveSessionsViewController::load(bool keepStatus)
{
    loadViewIfNeeded();
    m_controller->load(keepStatus);
}

// ---- rendering

QWidget *ActiveSessionsViewController::makeRow(int row)
{
    const QModelIndex index = devices()->index(row);
    const bool thisDevice = index.data(DevicesModel::ThisDeviceRole).toBool();
    const QString name = index.data(Qt::DisplayRole).toString();

    auto *symbol = new OstrelImageView;
    symbol->setSymbol(index.data(DevicesModel::SymbolRole).toString(), 18, OstrelTheme::Regular);
    symbol->setTint(thisDevice ? OstrelTheme::redInk() : OstrelTheme::muted());

    OstrelLabel *nameLabel = OstrelTheme::text(name, 14, OstrelTheme::Semibold, OstrelTheme::ink());
    nameLabel->setObjectName(QStringLiteral("name"));
    OstrelLabel *detailLabel = OstrelTheme::text(index.data(DevicesModel::DetailRole).toString(), 12,
                                                 OstrelTheme::Regular, OstrelTheme::muted());
    detailLabel->setObjectName(QStringLiteral("detail"));

    QWidget *accessory = nullptr;
    if (thisDevice) {
        accessory =
            OstrelTheme::text(QStringLiteral("This device"), 11, OstrelTheme::Semibold, OstrelTheme::green());
        accessory->setObjectName(QStringLiteral("thisDevice"));
    } else {
        auto *button = new QPushButton(QStringLiteral("Sign out"));
        button->setObjectName(QStringLiteral("revoke"));
        button->setAccessibleName(QStringLiteral("Sign out %1").arg(name));
        button->setCursor(Qt::PointingHandCursor);
        // A row of a replaced list names nothing any more (its index is then invalid).
        const QPersistentModelIndex entry(index);
        connect(button, &QPushButton::clicked, this, [this, button, entry] {
            const QString id = entry.data(DevicesModel::IdRole).toString();
            if (!entry.isValid() || id.isEmpty())
                return;
            button->setEnabled(false);
            m_controller->signOut(id);
        });
        accessory = button;
    }
    return new DeviceRow(symbol, nameLabel, detailLabel, accessory, row > 0);
}

void ActiveSessionsViewController::render()
{
    loadViewIfNeeded();
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int row = 0; row < devices()->rowCount(); ++row)
        m_list->addWidget(makeRow(row));
    m_signOutOthers->setVisible(devices()->hasOthers());
    if (devices()->rowCount() == 0)
        setStatus(QStringLiteral("No other devices are signed in."), false, m_status);
}

// ---- signing out

void ActiveSessionsViewController::signOutOthersTapped()
{
    AlertRequest alert;
    alert.title = QStringLiteral("Sign out all other devices?");
    alert.text = QStringLiteral(
        "Every other phone, TV and computer will need to sign in again. This Mac stays signed in.");
    alert.buttons = {QStringLiteral("Sign out others"), QStringLiteral("Cancel")};
    alert.style = AlertRequest::Style::Warning;
    alert.sheetParent = window();
    QPointer<ActiveSessionsViewController> self(this);
    session()->platform().alerts->present(alert, [self](int button) {
        if (self && button == 0)
            self->revokeOthers();
    });
}

void ActiveSessionsViewController::revokeOthers()
{
    if (devices()->otherIds().isEmpty())
        return;
    setPrimary(m_signOutOthers, QStringLiteral("Signing out…"), false);
    m_controller->signOutOthers();
}
