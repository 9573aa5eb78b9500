#pragma once

class QComboBox;
class QMenu;
class QMessageBox;
class QObject;

// The app's look for the stock pop-up controls: combo boxes as tall as the form fields beside
// them, their lists and menus as rounded cards with the theme's rows, and alert boxes in the
// theme's colours. All follow the appearance while they live.
namespace OstrelPopups {

// The height of a form field, which a combo box in a form matches.
inline constexpr int kFieldHeight = 44;

// Height of a row in a menu or a combo box's list.
inline constexpr int kMenuRowHeight = 32;

void styleComboBox(QComboBox *combo);
void styleAlert(QMessageBox *box);
void styleMenu(QMenu *menu);
// Gives every menu the application shows from now on (the tray's, context menus, the text fields'
// own) the theme's look, for as long as `owner` lives.
void themeMenus(QObject *owner);

} // namespace OstrelPopups
