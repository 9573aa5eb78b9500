#include "theme/ostreltheme.h"

#include <QLineEdit>

#include "platform/alertpresenter.h"
#include "platform/settingskeys.h"
#include "platform/userdefaults.h"
#include "session/sessionmanager.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrellabel.h"
#include "theme/ostrelpopups.h"
#include "theme/ostrelsvgiconengine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonObject>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <future>
#include <thread>

#ifdef OSTREL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {

// Living themes, oldest first; the newest one is current().
QList<OstrelTheme *> &livingThemes()
{
    static QList<OstrelTheme *> themes;
    return themes;
}

constexpr char kBackgroundProperty[] = "_ostrelLayerBackground";
constexpr char kBorderProperty[] = "_ostrelLayerBorder";
constexpr char kTextProperty[] = "_ostrelTextColor";

QColor rgba(quint32 value, qreal alpha)
{
    QColor c = OstrelTheme::rgb(value);
    c.setAlphaF(float(alpha));
    return c;
}

std::optional<OstrelColor> boundColor(const QWidget *view, const char *property)
{
    const QVariant v = view->property(property);
    if (!v.isValid() || !v.canConvert<OstrelColor>())
        return std::nullopt;
    return v.value<OstrelColor>();
}

// `over` composited onto the opaque `under`.
QColor blend(const QColor &over, const QColor &under)
{
    const float a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a),
                            over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

// Resource names are plain file names: a code or name from outside never reaches another folder.
bool isPlainName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\z"));
    return re.match(name).hasMatch();
}

// The PostScript name (name ID 6) of the first face in a TrueType/OpenType file.
QString postScriptName(const QByteArray &font)
{
    auto u16 = [&](qsizetype at) -> int {
        return at + 2 <= font.size() ? (quint8(font[at]) << 8) | quint8(font[at + 1]) : -1;
    };
    auto u32 = [&](qsizetype at) -> qint64 {
        return at + 4 <= font.size() ? (qint64(u16(at)) << 16) | u16(at + 2) : -1;
    };
    const int tables = u16(4);
    qint64 nameOffset = -1;
    for (int i = 0; i < tables && nameOffset < 0; ++i) {
        const qsizetype rec = 12 + 16 * i;
        if (font.mid(rec, 4) == "name")
            nameOffset = u32(rec + 8);
    }
    if (nameOffset < 0)
        return QString();
    const int count = u16(nameOffset + 2);
    const int strings = u16(nameOffset + 4);
    QString mac;
    for (int i = 0; i < count; ++i) {
        const qsizetype rec = nameOffset + 6 + 12 * i;
        const int platform = u16(rec), nameId = u16(rec + 6), length = u16(rec + 8), offset = u16(rec + 10);
        if (nameId != 6 || length < 0 || offset < 0 || strings < 0)
            continue;
        const qsizetype at = nameOffset + strings + offset;
        if (at + length > font.size())
            continue;
        const QByteArray raw = font.mid(at, length);
        if (platform == 3 || platform == 0) {
            QString s;
            for (qsizetype k = 0; k + 1 < raw.size(); k += 2)
                s.append(QChar(char16_t((quint8(raw[k]) << 8) | quint8(raw[k + 1]))));
            return s;
        }
        if (platform == 1 && mac.isEmpty())
            mac = QString::fromLatin1(raw);
    }
    return mac;
}

QFont::Weight weightOfFace(const QString &face)
{
    if (face.endsWith(QLatin1String("-Bold")))
        return QFont::Bold;
    if (face.endsWith(QLatin1String("-SemiBold")))
        return QFont::DemiBold;
    if (face.endsWith(QLatin1String("-Medium")))
        return QFont::Medium;
    return QFont::Normal;
}

QString firstGrapheme(const QString &s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? s.left(end) : s.left(1);
}

qsizetype graphemeCount(const QString &s)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

} // namespace

QColor OstrelColor::resolved() const
{
    return resolved(OstrelTheme::isDark());
}

OstrelColor OstrelColor::withAlpha(qreal alpha) const
{
    OstrelColor c = *this;
    c.light.setAlphaF(float(alpha));
    c.dark.setAlphaF(float(alpha));
    return c;
}

OstrelTheme::OstrelTheme(UserDefaults *defaults, const QString &resourcesPath, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_resourcesPath(resourcesPath)
{
    qRegisterMetaType<OstrelColor>();
    const QVariant stored = m_defaults ? m_defaults->value(SettingsKeys::DarkMode) : QVariant();
    m_dark = stored.isValid() ? stored.toBool() : true;
    livingThemes().append(this);
    // Alerts in the app's colours rather than the platform's.
    QtAlertPresenter::setLook(&OstrelPopups::styleAlert);
    OstrelPopups::themeMenus(this);
}

OstrelTheme::~OstrelTheme()
{
    livingThemes().removeOne(this);
}

OstrelTheme *OstrelTheme::current()
{
    const QList<OstrelTheme *> &themes = livingThemes();
    if (themes.isEmpty())
        qFatal("OstrelTheme: no theme has been built");
    return themes.last();
}

void OstrelTheme::onAppearanceChange(QObject *receiver, std::function<void()> apply)
{
    QObject::connect(current(), &OstrelTheme::appearanceChanged, receiver, std::move(apply));
}

// ---- colours

QColor OstrelTheme::rgb(quint32 value)
{
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

OstrelColor OstrelTheme::brand()
{
    return OstrelColor(rgb(0xE8172E));
}
OstrelColor OstrelTheme::ink()
{
    return dyn(rgb(0x323438), rgb(0xFFFFFF));
}
OstrelColor OstrelTheme::screen()
{
    return dyn(rgb(0xF2F2F7), rgb(0x131317));
}
OstrelColor OstrelTheme::sidebar()
{
    return dyn(rgb(0xE9E9EE), rgb(0x1A1A20));
}
OstrelColor OstrelTheme::card()
{
    return dyn(rgb(0xFFFFFF), rgb(0x1C1C20));
}
OstrelColor OstrelTheme::cardFill()
{
    return dyn(rgb(0xFFFFFF), rgba(0xFFFFFF, 0.06));
}
OstrelColor OstrelTheme::hairline()
{
    return dyn(rgba(0x3C3C43, 0.18), rgba(0xFFFFFF, 0.08));
}
OstrelColor OstrelTheme::muted()
{
    return dyn(rgb(0x6C6C70), rgb(0x9A9AA6));
}
OstrelColor OstrelTheme::faint()
{
    return dyn(rgb(0x8A8A8E), rgb(0x8B8B97));
}
OstrelColor OstrelTheme::green()
{
    return dyn(rgb(0x1C8C42), rgb(0x2FD07A));
}
OstrelColor OstrelTheme::amber()
{
    return OstrelColor(rgb(0xFFB020));
}
OstrelColor OstrelTheme::redInk()
{
    return dyn(rgb(0xC8102E), rgb(0xFF8A97));
}

QPalette OstrelTheme::palette(bool dark)
{
    auto c = [dark](const OstrelColor &t) { return t.resolved(dark); };
    const QColor window = c(screen());
    const QColor surface = c(card());
    const QColor line = blend(c(hairline()), window);
    const QColor text = c(ink());
    const QColor white(Qt::white);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, c(sidebar()));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, c(faint()));
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Highlight, c(brand()));
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, c(redInk()));
    p.setColor(QPalette::LinkVisited, c(redInk()));
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, dark ? blend(QColor(255, 255, 255, 40), surface) : white);
    p.setColor(QPalette::Midlight,
               dark ? blend(QColor(255, 255, 255, 20), surface) : blend(c(hairline()), white));
    p.setColor(QPalette::Mid, line);
    p.setColor(QPalette::Dark, dark ? QColor(0, 0, 0) : c(muted()));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(faint()));
    p.setColor(QPalette::Disabled, QPalette::Highlight, c(faint()));
    return p;
}

// ---- appearance

bool OstrelTheme::isDark()
{
    return current()->m_dark;
}

void OstrelTheme::applyAppearance()
{
    OstrelTheme *t = current();
    const QVariant stored = t->m_defaults ? t->m_defaults->value(SettingsKeys::DarkMode) : QVariant();
    t->m_dark = stored.isValid() ? stored.toBool() : true;

    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(palette(t->m_dark));
    else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setPalette(palette(t->m_dark));

    // A view destroyed by a re-colouring side effect must not be visited afterwards.
    const auto snapshot = t->m_layerViews;
    for (const QPointer<QWidget> &view : snapshot) {
        if (view)
            t->applyTo(view);
    }
    emit t->appearanceChanged(t->m_dark);

    // Views that resolve dynamic colours while painting (symbols, image views) pick up the
    // new appearance on their next paint.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        for (QWidget *w : QApplication::allWidgets())
            w->update();
    }
}

void OstrelTheme::bind(QWidget *view, const char *property, const OstrelColor &color)
{
    if (!view)
        return;
    view->setProperty(property, QVariant::fromValue(color));
    const bool known = std::any_of(m_layerViews.cbegin(), m_layerViews.cend(),
                                   [view](const QPointer<QWidget> &p) { return p.data() == view; });
    if (!known) {
        m_layerViews.append(view);
        connect(view, &QObject::destroyed, this,
                [this] { m_layerViews.removeIf([](const QPointer<QWidget> &p) { return p.isNull(); }); });
    }
    applyTo(view);
}

void OstrelTheme::applyTo(QWidget *view) const
{
    const bool dark = m_dark;
    if (const auto bg = boundColor(view, kBackgroundProperty)) {
        if (auto *layer = qobject_cast<OstrelFlippedView *>(view)) {
            layer->setLayerBackgroundColor(bg->resolved(dark));
        } else {
            QPalette p = view->palette();
            p.setColor(QPalette::Window, bg->resolved(dark));
            view->setPalette(p);
            view->setAutoFillBackground(true);
        }
    }
    if (const auto border = boundColor(view, kBorderProperty)) {
        if (auto *layer = qobject_cast<OstrelFlippedView *>(view))
            layer->setLayerBorderColor(border->resolved(dark));
    }
    if (const auto text = boundColor(view, kTextProperty)) {
        QPalette p = view->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                p.setColor(group, role, text->resolved(dark));
        }
        view->setPalette(p);
    }
}

void OstrelTheme::setLayerBackground(const OstrelColor &color, QWidget *view)
{
    current()->bind(view, kBackgroundProperty, color);
}

void OstrelTheme::setLayerBorder(const OstrelColor &color, QWidget *view)
{
    current()->bind(view, kBorderProperty, color);
}

void OstrelTheme::setTextColor(const OstrelColor &color, QWidget *view)
{
    current()->bind(view, kTextProperty, color);
}

void OstrelTheme::resolveLayerColorsFor(QWidget *view)
{
    // One appearance for the whole app: a view's own appearance is the current one.
    applyStoredColorsTo(view);
}

void OstrelTheme::applyStoredColorsTo(QWidget *view)
{
    if (view)
        current()->applyTo(view);
}

QList<QWidget *> OstrelTheme::layerViews()
{
    QList<QWidget *> views;
    for (const QPointer<QWidget> &p : current()->m_layerViews) {
        if (p)
            views.append(p.data());
    }
    return views;
}

// ---- fonts

namespace {
#ifdef OSTREL_HAVE_FONTCONFIG
std::future<void> &fontConfigurationLoad()
{
    static std::future<void> load;
    return load;
}
#endif
} // namespace

void OstrelTheme::prepareFontsInBackground()
{
#ifdef OSTREL_HAVE_FONTCONFIG
    // Parsing the configuration and the font cache is the largest single cost before the first
    // frame; the main thread meanwhile builds the application. Its first use of fonts waits for
    // this load: fontconfig would otherwise parse everything a second time on the main thread
    // while the first parse is still running.
    std::future<void> &load = fontConfigurationLoad();
    if (!load.valid())
        load = std::async(std::launch::async, [] { FcInit(); });
#endif
}

void OstrelTheme::registerFonts()
{
#ifdef OSTREL_HAVE_FONTCONFIG
    if (std::future<void> &load = fontConfigurationLoad(); load.valid())
        load.get();
#endif
    OstrelTheme *t = current();
    QStringList files;
    for (const QString &dir : {t->m_resourcesPath, t->m_resourcesPath + QLatin1String("/fonts")}) {
        const QDir d(dir);
        for (const QString &name : d.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
            files.append(d.filePath(name));
    }
    for (const QString &file : files) {
        if (std::find(t->m_fontFiles.cbegin(), t->m_fontFiles.cend(), file) != t->m_fontFiles.cend())
            continue; // already registered by an earlier call
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Registered by path, the font engine maps the file and reads only the tables it needs;
        // the name is read the same way, so start-up copies none of the four files.
        const uchar *mapped = f.map(0, f.size());
        const QByteArray data = mapped ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), f.size())
                                       : f.readAll();
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0)
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        const QString face = postScriptName(data);
        if (families.isEmpty() || face.isEmpty())
            continue;
        t->m_faceFamilies.insert(face, families.first());
        t->m_fontFiles.insert(face, file);
    }
}

QString OstrelTheme::faceForWeight(QFont::Weight weight)
{
    if (weight >= QFont::Bold)
        return QStringLiteral("Poppins-Bold");
    if (weight >= QFont::DemiBold)
        return QStringLiteral("Poppins-SemiBold");
    if (weight >= QFont::Medium)
        return QStringLiteral("Poppins-Medium");
    return QStringLiteral("Poppins-Regular");
}

QFont OstrelTheme::ui(qreal size, QFont::Weight weight)
{
    const QString face = faceForWeight(weight);
    const QString family = current()->m_faceFamilies.value(face);
    QFont font;
    if (!family.isEmpty()) {
        font = QFont(family);
        font.setWeight(weightOfFace(face));
    } else {
        font = QGuiApplication::font();
        font.setWeight(weight);
    }
    font.setStyle(QFont::StyleNormal);
    font.setPixelSize(qMax(1, qRound(size)));
    return font;
}

QString OstrelTheme::fontFilePath(const QString &postScriptName)
{
    OstrelTheme *t = current();
    const QString registered = t->m_fontFiles.value(postScriptName);
    if (!registered.isEmpty())
        return registered;
    if (!isPlainName(postScriptName))
        return QString();
    for (const QString &candidate :
         {t->m_resourcesPath + QLatin1String("/fonts/") + postScriptName + QLatin1String(".ttf"),
          t->m_resourcesPath + QLatin1Char('/') + postScriptName + QLatin1String(".ttf")}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

OstrelLabel *OstrelTheme::text(const QString &text, qreal size, QFont::Weight weight,
                               const OstrelColor &color)
{
    auto *label = new OstrelLabel(text);
    label->setFont(ui(size, weight));
    label->setTextColor(color);
    return label;
}

OstrelLabel *OstrelTheme::paragraph(const QString &text, qreal size, const OstrelColor &color)
{
    OstrelLabel *label = OstrelTheme::text(text, size, Regular, color);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// ---- symbols and images

QString OstrelTheme::symbolPath(const QString &name, QFont::Weight weight) const
{
    if (!isPlainName(name))
        return QString();
    const QString base = m_resourcesPath + QLatin1String("/symbols/");
    if (weight >= QFont::DemiBold) {
        const QString bold = base + QLatin1String("bold/") + name + QLatin1String(".svg");
        if (QFileInfo::exists(bold))
            return bold;
    }
    const QString regular = base + name + QLatin1String(".svg");
    return QFileInfo::exists(regular) ? regular : QString();
}

bool OstrelTheme::hasSymbol(const QString &name)
{
    return !current()->symbolPath(name, Regular).isEmpty();
}

int OstrelTheme::symbolSide(qreal pointSize)
{
    // The drawings leave about a tenth of their box empty on each side; this makes the visible
    // glyph about as tall as text of that point size.
    return qMax(1, qCeil(pointSize * 1.2));
}

QPixmap OstrelTheme::symbol(const QString &name, const QColor &tint, qreal pointSize, QFont::Weight weight,
                            qreal dpr)
{
    const QString path = current()->symbolPath(name, weight);
    if (path.isEmpty())
        return QPixmap();
    if (dpr <= 0)
        dpr = qApp ? qApp->devicePixelRatio() : 1;
    const int side = symbolSide(pointSize);
    return OstrelSvgIconEngine::render(path, QSize(side, side), tint, dpr);
}

QIcon OstrelTheme::symbolIcon(const QString &name, const OstrelColor &tint, QFont::Weight weight)
{
    const QString path = current()->symbolPath(name, weight);
    if (path.isEmpty())
        return QIcon();
    return QIcon(new OstrelSvgIconEngine(path, tint));
}

QIcon OstrelTheme::panelSymbolIcon(const QString &name)
{
    const QString path = current()->symbolPath(name, Regular);
    if (path.isEmpty())
        return QIcon();
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        // The glyph a little inside the square, so the halo fits.
        const int halo = std::max(1, side / 16);
        const QSize inner(side - 2 * halo, side - 2 * halo);
        const QPixmap light = OstrelSvgIconEngine::render(path, inner, QColor(Qt::white), 1.0);
        const QPixmap dark = OstrelSvgIconEngine::render(path, inner, QColor(0, 0, 0), 1.0);
        QPixmap out(side, side);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setOpacity(0.55);
        for (int dy = -halo; dy <= halo; ++dy)
            for (int dx = -halo; dx <= halo; ++dx)
                if (dx || dy)
                    painter.drawPixmap(halo + dx, halo + dy, dark);
        painter.setOpacity(1.0);
        painter.drawPixmap(halo, halo, light);
        painter.end();
        icon.addPixmap(out);
    }
    return icon;
}

QIcon OstrelTheme::flagForCode(const QString &code)
{
    if (code.isEmpty())
        return QIcon();
    QString name = code.toLower();
    if (name == QLatin1String("uk"))
        name = QStringLiteral("gb");
    if (!isPlainName(name))
        return QIcon();
    const QString path = current()->m_resourcesPath + QLatin1String("/flags/") + name + QLatin1String(".svg");
    if (!QFileInfo::exists(path))
        return QIcon();
    return QIcon(new OstrelSvgIconEngine(path, std::nullopt));
}

QIcon OstrelTheme::imageNamed(const QString &name)
{
    if (!isPlainName(name))
        return QIcon();
    const QString base = current()->m_resourcesPath + QLatin1Char('/') + name;
    if (QFileInfo::exists(base + QLatin1String(".svg")))
        return QIcon(new OstrelSvgIconEngine(base + QLatin1String(".svg"), std::nullopt));
    if (QFileInfo::exists(base + QLatin1String(".png")))
        return QIcon(base + QLatin1String(".png"));
    return QIcon();
}

// ---- initials

QString OstrelTheme::initialsForUser(const SessionManager &session)
{
    return initialsFor(session.userProfile().value_or(UserProfile{}));
}

QString OstrelTheme::displayNameForUser(const SessionManager &session)
{
    const QString name = session.userProfile().value_or(UserProfile{}).shownName();
    return name.isEmpty() ? QStringLiteral("Your account") : name;
}

QString OstrelTheme::initialsFor(const UserProfile &user)
{
    const QString candidate = user.shownName();
    if (candidate.isEmpty())
        return QStringLiteral("?");

    QString result;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= candidate.size(); ++i) {
        const bool space = i == candidate.size() || candidate.at(i).isSpace();
        if (!space && start < 0) {
            start = i;
        } else if (space && start >= 0) {
            result += firstGrapheme(candidate.mid(start, i - start)).toUpper();
            start = -1;
            if (graphemeCount(result) >= 2)
                break;
        }
    }
    if (result.isEmpty())
        result = firstGrapheme(candidate).toUpper();
    return result;
}

void OstrelTheme::bindFieldColors(QLineEdit *field)
{
    auto apply = [field] {
        QPalette pal = field->palette();
        pal.setColor(QPalette::PlaceholderText, faint().resolved());
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Highlight, brand().resolved().lighter(110));
        pal.setColor(QPalette::HighlightedText, Qt::white);
        field->setPalette(pal);
    };
    apply();
    QObject::connect(current(), &OstrelTheme::appearanceChanged, field, apply);
}
