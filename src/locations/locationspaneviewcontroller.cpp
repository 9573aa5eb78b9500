#include "locations/locationspaneviewcontroller.h"

#include "connect/connectcontroller.h"
#include "locations/locationrowdelegate.h"
#include "locations/locationrules.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

namespace {

constexpr int kInitialWidth = 812;
constexpr int kInitialHeight = 680;
constexpr int kSideInset = 36;
constexpr int kTitleTop = 44;
constexpr int kSearchGap = 16;
constexpr int kSearchHeight = 36;
constexpr int kSearchIconLeft = 12;
constexpr int kClearSide = 28;
constexpr int kTableGap = 12;
constexpr int kTableInset = 24;
constexpr int kStatusGap = 40;

// Escape empties the search field, as search fields do; Down goes on into the list.
class SearchKeys final : public QObject
{
public:
    SearchKeys(QLineEdit *field, LocationsTable *table) : QObject(field), m_table(table) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *field = qobject_cast<QLineEdit *>(watched);
        if (!field || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape && !field->text().isEmpty()) {
            field->clear();
            return true;
        }
        if (key == Qt::Key_Down && m_table->numberOfRows() > 0) {
            m_table->setFocus(Qt::TabFocusReason);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    LocationsTable *m_table;
};

} // namespace

LocationsPaneViewController::LocationsPaneViewController(const Platform &platform, ConnectController *connect,
                                                         std::function<void(Section)> showSection,
                                                         QWidget *parent)
    : OstrelFlippedView(parent), m_platform(platform), m_connect(connect),
      m_showSection(std::move(showSection))
{
    loadView();
    QPointer<LocationsPaneViewController> self(this);
    m_connect->whenCountriesLoaded([self](const QList<AtomCountry> &countries) {
        if (self)
            self->countriesLoaded(countries);
    });
}

LocationsPaneViewController::~LocationsPaneViewController() = default;

// --- view ----------------------------------------------------------------------------------

void LocationsPaneViewController::loadView()
{
    resize(kInitialWidth, kInitialHeight);
    setBackground(OstrelTheme::screen());

    m_title = OstrelTheme::text(QStringLiteral("Locations"), 26, OstrelTheme::Bold, OstrelTheme::ink());
    m_title->setParent(this);
    m_title->setObjectName(QStringLiteral("title"));

    m_searchBox = new OstrelFlippedView(this);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setCornerRadius(10);
    m_searchBox->setBorderWidth(1);
    OstrelTheme::setLayerBackground(OstrelTheme::cardFill(), m_searchBox);
    OstrelTheme::setLayerBorder(OstrelTheme::hairline(), m_searchBox);

    m_searchIcon = new OstrelImageView(m_searchBox);
    m_searchIcon->setSymbol(QStringLiteral("magnifyingglass"), 13, OstrelTheme::Regular);
    m_searchIcon->setTint(OstrelTheme::faint());
    m_searchIcon->resize(m_searchIcon->sizeHint());

    m_search = new QLineEdit(m_searchBox);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFrame(false);
    m_search->setFont(OstrelTheme::ui(14, OstrelTheme::Regular));
    m_search->setPlaceholderText(QStringLiteral("Search countries and cities"));
    m_search->setAccessibleName(QStringLiteral("Search"));
    m_search->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    OstrelTheme::setTextColor(OstrelTheme::ink(), m_search);
    OstrelTheme::bindFieldColors(m_search);

    m_clear = new QToolButton(m_searchBox);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->setIcon(OstrelTheme::symbolIcon(QStringLiteral("xmark.circle.fill"), OstrelTheme::faint()));
    m_clear->setIconSize(QSize(14, 14));
    m_clear->setAccessibleName(QStringLiteral("Clear"));
    m_clear->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    m_clear->hide();
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_search->clear();
        m_search->setFocus();
    });

    // Every change of the text rebuilds at once, without waiting for typing to pause.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        rebuild();
    });

    m_model = new LocationsModel(this);
    m_delegate = new LocationRowDelegate(this);
    // Assistive technology presses the entry as a click on its name would.
    connect(m_delegate, &LocationRowDelegate::rowPressed, this,
            [this](const OstrelLocationRow &row) { activate(row, false); });
    m_table = new LocationsTable(m_platform.dispatcher, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setModel(m_model);
    m_table->setRowDelegate(m_delegate);
    m_table->setAccessibleName(QStringLiteral("Locations"));
    connect(m_table, &QAbstractItemView::clicked, this, &LocationsPaneViewController::rowClicked);
    connect(m_table, &LocationsTable::expandRequested, this,
            &LocationsPaneViewController::expandFromKeyboard);
    m_search->installEventFilter(new SearchKeys(m_search, m_table));

    m_status = OstrelTheme::text(QStringLiteral("Loading locations…"), 13, OstrelTheme::Regular,
                                 OstrelTheme::faint());
    m_status->setParent(this);
    m_status->setObjectName(QStringLiteral("status"));

    layoutView();
}

void LocationsPaneViewController::layoutView()
{
    const int w = width();
    const int h = height();
    const QSize titleSize = m_title->sizeHint();
    m_title->setGeometry(kSideInset, kTitleTop, std::max(0, w - 2 * kSideInset), titleSize.height());

    const int searchTop = kTitleTop + titleSize.height() + kSearchGap;
    const int searchWidth = std::max(0, w - 2 * kSideInset);
    m_searchBox->setGeometry(kSideInset, searchTop, searchWidth, kSearchHeight);
    const QSize iconSize = m_searchIcon->size();
    m_searchIcon->move(kSearchIconLeft, (kSearchHeight - iconSize.height()) / 2);
    m_clear->setGeometry(searchWidth - 6 - kClearSide, (kSearchHeight - kClearSide) / 2, kClearSide,
                         kClearSide);
    const int fieldLeft = kSearchIconLeft + iconSize.width() + 8;
    const int fieldHeight = m_search->sizeHint().height();
    m_search->setGeometry(fieldLeft, (kSearchHeight - fieldHeight) / 2,
                          std::max(0, searchWidth - 6 - kClearSide - fieldLeft), fieldHeight);

    const int searchBottom = searchTop + kSearchHeight;
    const int tableTop = searchBottom + kTableGap;
    m_table->setGeometry(kTableInset, tableTop, std::max(0, w - 2 * kTableInset), std::max(0, h - tableTop));

    const QSize statusSize = m_status->sizeHint();
    m_status->setGeometry((w - statusSize.width()) / 2, searchBottom + kStatusGap, statusSize.width(),
                          statusSize.height());
}

void LocationsPaneViewController::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    layoutView();
}

void LocationsPaneViewController::showEvent(QShowEvent *event)
{
    OstrelFlippedView::showEvent(event);
    // The recents and the current choice may have changed while the pane was away.
    if (m_model->sorted())
        rebuild();
}

// --- the list ------------------------------------------------------------------------------

void LocationsPaneViewController::countriesLoaded(const QList<AtomCountry> &countries)
{
    m_status->hide();
    m_search->setPlaceholderText(QStringLiteral("Search %1 countries and cities").arg(countries.size()));
    rebuild();
    m_model->setCountries(countries);
}

void LocationsPaneViewController::rebuild()
{
    // The model lists nothing until the countries have arrived; the status line says so.
    m_model->setSearchText(m_search->text());
    m_model->setRecents(m_platform.defaults->value(SettingsKeys::RecentLocations).toList());
    m_model->setChoice(m_connect->selectedCountry(), m_connect->selectedCity());
}

void LocationsPaneViewController::expandFromKeyboard(int index, bool expand)
{
    if (isSearching() || index < 0 || index >= rows().size())
        return;
    // A copy: the model resets under it.
    const OstrelLocationRow row = rows().at(index);
    if (!row.country || !LocationRules::canOpen(*row.country))
        return;
    const QString code = row.country->country().toUpper();
    if (row.kind == OstrelLocationRow::Country) {
        const bool open = expandedCode() == code;
        if (open == expand)
            return;
        m_model->setExpandedCode(expand ? code : QString());
        rebuild();
        return;
    }
    // Left on a city under the open country closes it and goes back to the country.
    if (row.kind == OstrelLocationRow::City && !row.subtitle && !expand && expandedCode() == code) {
        int countryRow = index;
        while (countryRow > 0 && rows().at(countryRow).kind != OstrelLocationRow::Country)
            --countryRow;
        m_model->setExpandedCode(QString());
        rebuild();
        m_table->setCurrentRow(countryRow, Qt::TabFocusReason);
    }
}

bool LocationsPaneViewController::isSelected(const OstrelLocationRow &row) const
{
    return LocationRules::isSelected(row, m_connect->selectedCountry(), m_connect->selectedCity());
}

void LocationsPaneViewController::rowClicked(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= rows().size())
        return;
    const bool inChevronArea = m_table->clickedPoint().x() >= m_table->viewport()->width() - ChevronAreaWidth;
    // A copy: opening a country resets the model.
    const OstrelLocationRow row = rows().at(index.row());
    activate(row, inChevronArea);
}

void LocationsPaneViewController::activate(const OstrelLocationRow &row, bool inChevronArea)
{
    switch (row.kind) {
    case OstrelLocationRow::City:
        if (row.country)
            connectTo(*row.country, row.city);
        return;
    case OstrelLocationRow::Country: {
        if (!row.country)
            return;
        const AtomCountry &country = *row.country;
        if (inChevronArea && LocationRules::canOpen(country) && !isSearching()) {
            // One country open at a time.
            const QString code = country.country().toUpper();
            m_model->setExpandedCode(expandedCode() == code ? QString() : code);
            rebuild();
            return;
        }
        const QList<AtomCity> cities = country.cities();
        connectTo(country, cities.size() == 1 ? std::optional<AtomCity>(cities.first()) : std::nullopt);
        return;
    }
    case OstrelLocationRow::Fastest:
        goToConnect();
        m_connect->connectFastest();
        return;
    default:
        return;
    }
}

void LocationsPaneViewController::connectTo(const AtomCountry &country, const std::optional<AtomCity> &city)
{
    goToConnect();
    m_connect->connectToCountry(country, city);
}

void LocationsPaneViewController::goToConnect()
{
    if (m_showSection)
        m_showSection(Section::Connect);
}
