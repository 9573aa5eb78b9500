#include "accountpages/editprofileviewcontroller.h"

#include "accountpages/deleteaccountviewcontroller.h"
#include "pages/ostrellinkbutton.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "platform/json.h"
#include "session/sessionmanager.h"
#include "theme/ostrellabel.h"
#include "theme/ostrelpopups.h"
#include "theme/ostreltheme.h"

#include <QCollator>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QShowEvent>

#include <algorithm>

namespace {

const QString kSaveChanges = QStringLiteral("Save changes");
constexpr int kFirstCountryIndex = 2; // after "Not set" and the separator

// Territories of Qt's locale data that carry a letter code but are no ISO 3166-1 country:
// exceptionally reserved and user-assigned codes.
bool isIsoCountryCode(const QString &code)
{
    static const QStringList notCountries = {QStringLiteral("AC"), QStringLiteral("CP"), QStringLiteral("DG"),
                                             QStringLiteral("EA"), QStringLiteral("EU"), QStringLiteral("EZ"),
                                             QStringLiteral("IC"), QStringLiteral("QO"), QStringLiteral("TA"),
                                             QStringLiteral("UN"), QStringLiteral("XK")};
    return code.size() == 2 && code.at(0).isUpper() && code.at(1).isUpper() && code.at(0).unicode() < 128 &&
           code.at(1).unicode() < 128 && !notCountries.contains(code);
}

} // namespace

EditProfileViewController::EditProfileViewController(SessionManager *session, std::function<void()> signOut,
                                                     QWidget *parent)
    : OstrelPageViewController(session, parent), m_signOut(std::move(signOut))
{
    setObjectName(QStringLiteral("EditProfileViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Edit profile"));
    setPageSubtitle(QStringLiteral("This is how your account appears on every Ostrel app."));
    setPageSize(QSize(500, 580));
}

QList<QPair<QString, QString>> EditProfileViewController::countries()
{
    static const QList<QPair<QString, QString>> list = [] {
        QList<QPair<QString, QString>> out;
        for (int t = QLocale::AnyTerritory + 1; t <= QLocale::LastTerritory; ++t) {
            const auto territory = QLocale::Territory(t);
            const QString code = QLocale::territoryToCode(territory);
            const QString name = QLocale::territoryToString(territory);
            if (!isIsoCountryCode(code) || name.isEmpty())
                continue;
            if (std::any_of(out.cbegin(), out.cend(), [&code](const auto &c) { return c.first == code; }))
                continue; // an alias of a territory already listed
            out.append({code, name});
        }
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(out.begin(), out.end(), [&collator](const auto &a, const auto &b) {
            return collator.compare(a.second, b.second) < 0;
        });
        return out;
    }();
    return list;
}

void EditProfileViewController::buildContent()
{
    m_nameField = addField(QStringLiteral("Full name"), QStringLiteral("Your name"), false);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_emailField = addField(QStringLiteral("Email"), QString(), false);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    m_emailField->setReadOnly(true);
    OstrelTheme::setTextColor(OstrelTheme::muted(), m_emailField);

    OstrelLabel *caption =
        OstrelTheme::text(QStringLiteral("Country"), 12, OstrelTheme::Semibold, OstrelTheme::muted());
    add(caption);
    m_country = new QComboBox;
    m_country->setObjectName(QStringLiteral("country"));
    m_country->setAccessibleName(QStringLiteral("Country"));
    OstrelPopups::styleComboBox(m_country);
    m_country->addItem(QStringLiteral("Not set"));
    m_country->insertSeparator(1);
    for (const auto &country : countries())
        m_country->addItem(country.second, country.first);
    caption->setBuddy(m_country);
    connect(m_country, &QComboBox::activated, this, [this] { m_countryChosen = true; });
    add(m_country);
    stack()->setCustomSpacing(6, caption);

    m_status = addStatus();
    m_save = addPrimary(kSaveChanges, [this] { saveTapped(); });
    m_save->setObjectName(QStringLiteral("save"));
    setDefaultButton(m_save);
    stack()->setCustomSpacing(28, m_save);
    addLink(QStringLiteral("Delete account"), [this] { deleteTapped(); });
    setInitialFocus(m_nameField);

    populate(session()->getUserData() ? QJsonValue(*session()->getUserData()) : QJsonValue());
}

void EditProfileViewController::showEvent(QShowEvent *event)
{
    OstrelPageViewController::showEvent(event);
    if (event->spontaneous())
        return;
    QPointer<EditProfileViewController> self(this);
    session()->fetchUserProfile([self](std::optional<QJsonObject> profile, std::optional<OstrelError>) {
        if (self && profile)
            self->populate(*profile);
    });
}

void EditProfileViewController::populate(const QJsonValue &value)
{
    if (!value.isObject())
        return;
    loadViewIfNeeded();
    const QJsonObject record = value.toObject();
    QJsonValue name = record.value(QStringLiteral("name"));
    if (!name.isString() || name.toString().isEmpty())
        name = record.value(QStringLiteral("username"));
    // Never over a name typed, or filled, before.
    if (name.isString() && m_nameField->text().isEmpty())
        m_nameField->setText(name.toString());

    const QJsonValue email = record.value(QStringLiteral("email"));
    m_emailField->setText(email.isString() ? email.toString() : session()->getUserEmail());

    const QString country = Json::string(record.value(QStringLiteral("country")), QString());
    // Like the name, a country the user picked is not replaced by a later fill.
    if (country.isEmpty() || m_countryChosen)
        return;
    int index = m_country->findText(country, Qt::MatchExactly);
    m_countryAsCode = false;
    if (index < 0 && isIsoCountryCode(country)) {
        index = m_country->findData(country);
        m_countryAsCode = index >= 0;
    }
    if (index < 0) {
        m_country->addItem(country);
        index = m_country->count() - 1;
    }
    m_country->setCurrentIndex(index);
}

QString EditProfileViewController::selectedCountry() const
{
    if (!m_country || m_country->currentIndex() < kFirstCountryIndex)
        return QString();
    const QString code = m_country->currentData().toString();
    return m_countryAsCode && !code.isEmpty() ? code : m_country->currentText();
}

void EditProfileViewController::saveTapped()
{
    loadViewIfNeeded();
    if (!m_save->isEnabled())
        return;
    const QString name = m_nameField->text().trimmed();
    if (name.isEmpty()) {
        setStatus(QStringLiteral("Enter your name."), true, m_status);
        return;
    }
    // The page has no phone field, but the profile update replaces what it is given.
    const auto stored = session()->getUserData();
    const QString phone =
        stored ? Json::string(stored->value(QStringLiteral("phone")), QString()) : QString();
    const QJsonObject fields{{QStringLiteral("name"), name},
                             {QStringLiteral("country"), selectedCountry()},
                             {QStringLiteral("phone"), phone}};
    setStatus(QString(), true, m_status);
    setPrimary(m_save, QStringLiteral("Saving…"), false);
    QPointer<EditProfileViewController> self(this);
    session()->updateUserProfile(fields, [self](bool success, std::optional<OstrelError> error) {
        if (!self)
            return;
        self->setPrimary(self->m_save, kSaveChanges, true);
        if (success) {
            self->setStatus(QStringLiteral("Profile saved."), false, self->m_status);
            return;
        }
        const QString text = error && !error->description.trimmed().isEmpty()
                                 ? error->description
                                 : QStringLiteral("Couldn't save. Try again.");
        self->setStatus(text, true, self->m_status);
    });
}

DeleteAccountViewController *EditProfileViewController::deletePage() const
{
    return qobject_cast<DeleteAccountViewController *>(presentedSheet());
}

void EditProfileViewController::deleteTapped()
{
    auto *page = new DeleteAccountViewController(session(), m_signOut);
    QPointer<DeleteAccountViewController> guard(page);
    connect(page, &OstrelPageViewController::onBack, this, [this, guard] {
        if (guard && presentedSheet() == guard)
            dismissSheet();
    });
    presentSheet(page);
}
