#pragma once

#include <QString>
#include <QStringList>

// What the forms accept, and the texts they show for it. Pure: shared by pages, their
// controllers and tests.
namespace InputRules {

// Ordered phrases naming what the password still lacks; empty when acceptable.
QStringList passwordProblems(const QString &password);
// True when the whole text is an e-mail address (no trimming here).
bool isValidEmail(const QString &text);
// The live hint under a new-password field: its text, and whether it is the strong (green) one.
QString passwordHint(const QString &password, bool *strong = nullptr);

QString transportErrorText();
QString sampleEmail();

} // namespace InputRules
