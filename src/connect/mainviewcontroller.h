#pragma once

#include "connect/connectcontroller.h"
#include "platform/platform.h"
#include "theme/ostrelcolor.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConnectChip;
class ConnectGlowView;
class ConnectLocationCard;
class ConnectMessageBanner;
class ConnectStatusDot;
class MapLoader;
class NetworkWatch;
class OstrelClickView;
class OstrelFactTile;
class OstrelImageView;
class OstrelLabel;
class OstrelMapView;
class OstrelTheme;
struct ConnectLook;

// The connect screen: owns the ConnectController (the user's choice, the countries, the dial) and
// shows its state: status line, headline, power button, location card, tiles or failure chips, the
// service message banner and the map behind them. What it shows for a state is lookFor(state).
//
// Main thread only. Animations and the connection clock go through the platform's dispatcher.
class MainViewController : public QWidget
{
    Q_OBJECT
public:
    // Presents the VPN permission primer as a sheet over `screen`; `onContinue` runs when the user
    // goes on. The primer it answers is closed before the dial goes on.
    using PrimerPresenter = std::function<QWidget *(QWidget *screen, std::function<void()> onContinue)>;

    struct Dependencies
    {
        // The controller's collaborators; `monitor` null: the machine's own network watch.
        ConnectController::Dependencies connect;
        MapLoader *maps = nullptr;     // required: the map's geometry
        OstrelTheme *theme = nullptr;  // required: its appearance switch redraws the screen
        PrimerPresenter permissionPrimer; // empty: no primer before the first dial
    };

    // The screen starts at once: its controller registers with the VPN manager, binds it and
    // loads the countries.
    MainViewController(const Platform &platform, const Dependencies &dependencies, QWidget *parent = nullptr);
    ~MainViewController() override;

    ConnectController *controller() const { return m_controller; }

    // Brings every view up to date from the controller's state; changes no state.
    void render();
    bool isTickerRunning() const { return m_ticker != 0; }

    // ---- views (for the shell's layout and for tests)
    OstrelMapView *map() const { return m_map; }
    QWidget *column() const { return m_column; }
    OstrelClickView *powerButton() const { return m_powerButton; }
    ConnectLocationCard *locationCard() const { return m_locationCard; }
    ConnectStatusDot *statusDot() const { return m_statusDot; }
    ConnectGlowView *glow() const { return m_glow; }
    OstrelImageView *powerGlyph() const { return m_powerGlyph; }
    OstrelFactTile *protocolTile() const { return m_protocolTile; }
    OstrelFactTile *ipTile() const { return m_ipTile; }
    QWidget *tiles() const { return m_tiles; }
    QWidget *failedChips() const { return m_failedChips; }
    ConnectMessageBanner *banner() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadView();
    void viewDidLayout();
    void applyLook(const ConnectLook &look);
    void setEyebrow(const QString &text, const OstrelColor &color, const std::optional<OstrelColor> &dot,
                    bool pulsing);
    void stylePowerFill(const OstrelColor &fill, const std::optional<OstrelColor> &ring,
                        const OstrelColor &glyph, const OstrelColor &glow, const QString &symbol,
                        const std::optional<OstrelColor> &orbit);
    ConnectChip *chip(const QString &title, std::function<void()> action);
    void layoutColumn();
    QSize layoutStatusRow();
    void messageChanged();
    void removeBanner();
    void showAnotherVpnAlert();
    void showTrialDataLimitAlert();
    bool isInWindow() const;
    QWidget *alertParent() const;

    Platform m_platform;
    Dependencies m_deps;
    std::unique_ptr<NetworkWatch> m_monitor; // when the caller brought none
    ConnectController *m_controller = nullptr;
    QPointer<ConnectMessageBanner> m_banner;
    std::uint64_t m_ticker = 0;
    bool m_hidden = false; // hidden, minimised or closed to the tray: the clock stops

    // views
    bool m_viewLoaded = false;
    OstrelMapView *m_map = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_statusRow = nullptr;
    ConnectStatusDot *m_statusDot = nullptr;
    OstrelLabel *m_statusLabel = nullptr;
    OstrelLabel *m_headline = nullptr;
    OstrelLabel *m_subline = nullptr;
    QWidget *m_powerContainer = nullptr;
    ConnectGlowView *m_glow = nullptr;
    OstrelClickView *m_powerButton = nullptr;
    OstrelImageView *m_powerGlyph = nullptr;
    ConnectLocationCard *m_locationCard = nullptr;
    OstrelFactTile *m_protocolTile = nullptr;
    OstrelFactTile *m_ipTile = nullptr;
    QWidget *m_tiles = nullptr;
    QWidget *m_failedChips = nullptr;
};
