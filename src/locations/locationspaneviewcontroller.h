#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "locations/locationsmodel.h"
#include "locations/locationstable.h"
#include "locations/ostrellocationrow.h"
#include "platform/platform.h"
#include "platform/section.h"
#include "theme/ostrelflippedview.h"

#include <QList>

#include <functional>
#include <optional>

class ConnectController;
class LocationRowDelegate;
class OstrelImageView;
class OstrelLabel;
class QLineEdit;
class QToolButton;

// The Locations section of the signed-in shell: a searchable list of every server country, with
// "Fastest available", the recommended countries and the recent choices on top, countries that
// open to show their cities, and a mark on the current choice. It keeps no server data of its own:
// the countries, the current choice and the dial all belong to the connect screen, and a click
// switches the shell to that screen and connects there.
//
// Main thread only. The country list request holds the pane weakly.
class LocationsPaneViewController : public OstrelFlippedView
{
    Q_OBJECT
public:
    // `connect` is the controller of the shell's connect screen and must outlive the pane (the
    // shell keeps both). `showSection` is how the pane shows the connect section (empty: it cannot).
    // `platform` gives the recents (user defaults) and the dispatcher.
    LocationsPaneViewController(const Platform &platform, ConnectController *connect,
                                std::function<void(Section)> showSection, QWidget *parent = nullptr);
    ~LocationsPaneViewController() override;

    // Hands the model the search text, the recents and the current choice again; the list follows
    // the model's signals.
    void rebuild();
    // The list's click action: connects, or opens and closes a country from its chevron area.
    void rowClicked(const QModelIndex &index);
    // Shows the connect section, then connects there.
    void connectTo(const AtomCountry &country, const std::optional<AtomCity> &city);
    void goToConnect();
    // Whether the entry is the connect screen's current choice.
    bool isSelected(const OstrelLocationRow &row) const;

    // ---- state and views (for the shell and tests)
    const QList<OstrelLocationRow> &rows() const { return m_model->rows(); }
    const std::optional<QList<AtomCountry>> &sorted() const { return m_model->sorted(); }
    QString expandedCode() const { return m_model->expandedCode(); }
    // Whether the entries on show are search results.
    bool isSearching() const { return m_model->isSearching(); }
    LocationsModel *model() const { return m_model; }
    QLineEdit *search() const { return m_search; }
    LocationsTable *table() const { return m_table; }
    OstrelLabel *status() const { return m_status; }
    OstrelLabel *titleLabel() const { return m_title; }
    // The width of the chevron area at the right of the list.
    static constexpr int ChevronAreaWidth = 56;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Right opens the country on the row, Left closes it (from one of its cities too).
    void expandFromKeyboard(int row, bool expand);

    void loadView();
    void layoutView();
    void countriesLoaded(const QList<AtomCountry> &countries);
    // Acts on an entry; `inChevronArea` when the click fell in the rightmost 56 points.
    void activate(const OstrelLocationRow &row, bool inChevronArea);

    Platform m_platform;
    ConnectController *m_connect;
    std::function<void(Section)> m_showSection;

    LocationsModel *m_model = nullptr;
    LocationRowDelegate *m_delegate = nullptr;

    OstrelLabel *m_title = nullptr;
    OstrelFlippedView *m_searchBox = nullptr;
    OstrelImageView *m_searchIcon = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
    LocationsTable *m_table = nullptr;
    OstrelLabel *m_status = nullptr;
};
