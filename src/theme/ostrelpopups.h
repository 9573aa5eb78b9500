#pragma once

class QComboBox;
class QMessageBox;

// The app's look for the stock pop-up controls: combo boxes as tall as the form fields beside
// them, and alert boxes in the theme's colours. Both follow the appearance while they live.
namespace OstrelPopups {

// The height of a form field, which a combo box in a form matches.
inline constexpr int kFieldHeight = 44;

void styleComboBox(QComboBox *combo);
void styleAlert(QMessageBox *box);

} // namespace OstrelPopups
