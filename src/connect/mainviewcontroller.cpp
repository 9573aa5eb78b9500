#include "connect/mainviewcontroller.h"

#include "connect/connectmessagebanner.h"
#include "platform/alertpresenter.h"
#include "platform/clock.h"
#include "platform/linuxnetworkwatch.h"
#include "platform/networkwatch.h"

MainViewController::MainViewController(const Platform &platform, const Dependencies &dependencies,
                                       QWidget *parent)
    : QWidget(parent), m_platform(platform), m_deps(dependencies)
{
    ConnectController::Dependencies connectDeps = dependencies.connect;
    if (!connectDeps.monitor) {
        // The Linux watch reports the default path and Wi-Fi alike: one watch serves as both.
        m_monitor = std::make_unique<LinuxNetworkWatch>(m_platform.dispatcher);
        connectDeps.monitor = m_monitor.get();
    }
    if (PrimerPresenter presenter = dependencies.permissionPrimer) {
        QPointer<MainViewController> self(this);
        connectDeps.presentPermissionPrimer = [self, presenter](std::function<void()> onContinue) {
            if (!self)
                return;
            auto primer = std::make_shared<QPointer<QWidget>>();
            *primer = presenter(self, [primer, onContinue] {
                if (*primer)
                    (*primer)->close();
                onContinue();
            });
        };
    }

    m_controller = new ConnectController(m_platform, connectDeps, this);
    connect(m_controller, &ConnectController::stateChanged, this, &MainViewController::render);
    connect(m_controller, &ConnectController::messageChanged, this, &MainViewController::messageChanged);
    connect(m_controller, &ConnectController::anotherVpnActive, this, &MainViewController::showAnotherVpnAlert);
    connect(m_controller, &ConnectController::trialDataLimitReached, this,
            &MainViewController::showTrialDataLimitAlert);

    loadView();
    m_controller->start();
}

MainViewController::~MainViewController()
{
    if (m_ticker)
        m_platform.dispatcher->cancel(m_ticker);
    // The controller goes first: the network watch it listens to may be this screen's own.
    delete m_controller;
    m_controller = nullptr;
}

bool MainViewController::isInWindow() const
{
    // Inside the shell the screen has a window above it; a screen that is its own window counts
    // while it is shown.
    return window() != this || isVisible();
}

QWidget *MainViewController::alertParent() const
{
    return isInWindow() ? window() : nullptr;
}

void MainViewController::showAnotherVpnAlert()
{
    if (!isInWindow())
        return;
    AlertRequest alert;
    alert.title = QStringLiteral("Another VPN is active");
    alert.text =
        QStringLiteral("Another VPN app is connected on this Mac. Turn it off in that app, then try again.");
    alert.buttons = {QStringLiteral("OK")};
    alert.style = AlertRequest::Style::Warning;
    alert.sheetParent = alertParent();
    m_platform.alerts->present(alert, nullptr);
}

void MainViewController::showTrialDataLimitAlert()
{
    AlertRequest alert;
    alert.title = QStringLiteral("Trial Data Limit Reached");
    alert.text = QStringLiteral("You've used all the data included in your free trial. Upgrade to keep using "
                                "Ostrel VPN without limits.");
    alert.buttons = {QStringLiteral("Upgrade"), QStringLiteral("Later")};
    alert.sheetParent = alertParent();
    QPointer<ConnectController> controller(m_controller);
    m_platform.alerts->present(alert, [controller](int button) {
        if (button == 0 && controller)
            controller->showUpgrade();
    });
}

// --- service message -----------------------------------------------------------------------

void MainViewController::messageChanged()
{
    removeBanner();
    const std::optional<QJsonObject> message = m_controller->message();
    if (!message)
        return;
    auto *banner = new ConnectMessageBanner(*message, this);
    connect(banner, &ConnectMessageBanner::actionClicked, m_controller, &ConnectController::messageAction);
    connect(banner, &ConnectMessageBanner::dismissClicked, m_controller, &ConnectController::messageDismiss);
    m_banner = banner;
    banner->move((width() - banner->width()) / 2, 24);
    banner->raise();
    banner->show();
    if (m_viewLoaded)
        viewDidLayout();
}

void MainViewController::removeBanner()
{
    if (!m_banner)
        return;
    // The banner may be the sender of the click that removes it.
    m_banner->hide();
    m_banner->deleteLater();
    m_banner = nullptr;
    if (m_viewLoaded)
        viewDidLayout();
}

ConnectMessageBanner *MainViewController::banner() const
{
    return m_banner;
}
