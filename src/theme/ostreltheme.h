#pragma once

#include "theme/ostrelcolor.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class OstrelLabel;
class QJsonObject;
class QLineEdit;
class QPalette;
class QPixmap;
class QWidget;
class SessionManager;
struct UserProfile;
class UserDefaults;

// The app's look: colour tokens with light and dark values, the app-wide appearance, the layer
// colour binding that keeps painted backgrounds and borders in step with it, the Poppins faces,
// the standard label, symbols, flags and two small helpers. Screens call the static operations;
// they act on the living theme. Main thread only.
//
// A theme is the app's theme for as long as it lives: main() builds the process's one over the
// real user defaults and the bundle's resources; a test builds its own over in-memory defaults.
// No theme is ever made behind the caller's back.
class OstrelTheme : public QObject
{
    Q_OBJECT
public:
    // The four weights the app uses, as Qt weights.
    static constexpr QFont::Weight Regular = QFont::Normal;
    static constexpr QFont::Weight Medium = QFont::Medium;
    static constexpr QFont::Weight Semibold = QFont::DemiBold;
    static constexpr QFont::Weight Bold = QFont::Bold;

    // `defaults` holds AppDarkMode (absent counts as dark); `resourcesPath` is the folder with
    // fonts/, symbols/, flags/ and the images.
    OstrelTheme(UserDefaults *defaults, const QString &resourcesPath, QObject *parent = nullptr);
    ~OstrelTheme() override;

    // Runs `apply` after every appearance switch, for as long as `receiver` lives.
    static void onAppearanceChange(QObject *receiver, std::function<void()> apply);

    // ---- colours
    static QColor rgb(quint32 value); // 0xRRGGBB, opaque
    static OstrelColor dyn(const QColor &light, const QColor &dark) { return {light, dark}; }

    static OstrelColor brand();
    static OstrelColor ink();
    static OstrelColor screen();
    static OstrelColor sidebar();
    static OstrelColor card();
    static OstrelColor cardFill();
    static OstrelColor hairline();
    static OstrelColor muted();
    static OstrelColor faint();
    static OstrelColor green();
    static OstrelColor amber();
    static OstrelColor redInk();

    // Stock widgets' palette for one appearance, built from the tokens.
    static QPalette palette(bool dark);

    // ---- appearance
    static bool isDark();
    // Reads AppDarkMode, switches the whole application to that appearance (palette included) and
    // re-colours every registered view at once; views are not rebuilt.
    static void applyAppearance();

    // ---- layer colour binding. The colour is kept on the view and re-resolved on every switch.
    // Background and border reach an OstrelFlippedView's own painting; any other widget gets the
    // background as its palette window colour (the border is then not drawn).
    static void setLayerBackground(const OstrelColor &color, QWidget *view);
    static void setLayerBorder(const OstrelColor &color, QWidget *view);
    // The text colour of labels, fields and buttons (palette foreground roles), bound the same way.
    static void setTextColor(const OstrelColor &color, QWidget *view);
    // A text field's placeholder (faint), clear base and selection colours, kept in step with the
    // appearance (roles the layer binding does not cover).
    static void bindFieldColors(QLineEdit *field);
    static void resolveLayerColorsFor(QWidget *view);
    static void applyStoredColorsTo(QWidget *view);
    static QList<QWidget *> layerViews();

    // ---- fonts. Sizes are in points of the layout, i.e. device-independent pixels.
    // Registers the .ttf files at the top of the resources folder and in its fonts/ folder.
    static void registerFonts();
    // Starts reading the system's font configuration on a thread of its own, so that it is ready
    // (or nearly) by the time the first text is laid out. Call once, first thing in main().
    static void prepareFontsInBackground();
    // Poppins face chosen by weight; the system font at the same size and weight when that face is
    // not registered.
    static QFont ui(qreal size, QFont::Weight weight);
    // The PostScript name of the face `ui` picks for a weight.
    static QString faceForWeight(QFont::Weight weight);
    // Path of a face's font file ("Poppins-Regular"), empty when the app has none.
    static QString fontFilePath(const QString &postScriptName);

    // A new non-editable plain-text label, truncated with "…" when it does not fit.
    static OstrelLabel *text(const QString &text, qreal size, QFont::Weight weight, const OstrelColor &color);
    // A regular-weight label that wraps, its height following its width: a long text pushes what
    // is below it down (and makes its page scroll) instead of squeezing or overlapping it.
    static OstrelLabel *paragraph(const QString &text, qreal size, const OstrelColor &color);

    // ---- symbols: SVGs named like the platform's system symbols ("shield.fill"), tinted.
    static bool hasSymbol(const QString &name);
    // Side of the square a symbol of that point size is drawn in.
    static int symbolSide(qreal pointSize);
    // A tinted symbol at `pointSize`; null when there is no such symbol. Semibold and heavier use
    // the bold drawing. dpr <= 0 takes the application's device pixel ratio.
    static QPixmap symbol(const QString &name, const QColor &tint, qreal pointSize,
                          QFont::Weight weight = Regular, qreal dpr = 0);
    // An icon that draws the symbol in the tint resolved at paint time, so it follows the
    // appearance; null when there is no such symbol.
    static QIcon symbolIcon(const QString &name, const OstrelColor &tint, QFont::Weight weight = Regular);
    // A symbol for a panel whose colour the app cannot know (the tray): white with a dark halo,
    // so it reads on light and dark panels alike, in either appearance of the app.
    static QIcon panelSymbolIcon(const QString &name);

    // ---- images
    // The flag for a country code ("UK" counts as "gb"); a null icon for an empty or unknown code.
    static QIcon flagForCode(const QString &code);
    // An image resource by name ("smallLogo"), SVG or PNG; null when missing.
    static QIcon imageNamed(const QString &name);

    // ---- initials
    // One or two upper-case letters for the signed-in user's avatar, or "?"; read from the
    // stored user of `session`.
    static QString initialsForUser(const SessionManager &session);
    static QString initialsFor(const UserProfile &user);
    // What the user is called: the stored "name", else "username", else the e-mail, else
    // "Your account".
    static QString displayNameForUser(const SessionManager &session);

signals:
    // After applyAppearance has re-coloured the registered views.
    void appearanceChanged(bool dark);

private:
    // The living theme (the newest while several live). Using the theme before one is built is a
    // programming error and stops the process.
    static OstrelTheme *current();
    void bind(QWidget *view, const char *property, const OstrelColor &color);
    void applyTo(QWidget *view) const;
    QString symbolPath(const QString &name, QFont::Weight weight) const;

    UserDefaults *m_defaults;
    QString m_resourcesPath;
    bool m_dark = true;
    QList<QPointer<QWidget>> m_layerViews;
    QHash<QString, QString> m_faceFamilies; // PostScript name -> registered family
    QHash<QString, QString> m_fontFiles;    // PostScript name -> file
};
