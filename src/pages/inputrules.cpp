#include "pages/inputrules.h"

#include <QRegularExpression>

namespace InputRules {

QStringList passwordProblems(const QString &password)
{
    QStringList problems;
    if (password.size() < 12)
        problems << QStringLiteral("12+ characters");
    else if (password.size() > 32)
        problems << QStringLiteral("at most 32 characters");
    static const struct
    {
        QRegularExpression pattern;
        QString phrase;
    } rules[] = {
        {QRegularExpression(QStringLiteral("[A-Z]")), QStringLiteral("an uppercase letter")},
        {QRegularExpression(QStringLiteral("[a-z]")), QStringLiteral("a lowercase letter")},
        {QRegularExpression(QStringLiteral("[0-9]")), QStringLiteral("a number")},
        {QRegularExpression(QStringLiteral("[!@#$%^&*,.:{}/\\-]")), QStringLiteral("a symbol")},
    };
    for (const auto &rule : rules)
        if (!rule.pattern.match(password).hasMatch())
            problems << rule.phrase;
    return problems;
}

bool isValidEmail(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}")));
    if (text.isNull())
        return false;
    return pattern.match(text).hasMatch();
}

QString passwordHint(const QString &password, bool *strong)
{
    if (strong)
        *strong = false;
    if (password.isEmpty())
        return QStringLiteral("Use 12+ characters with upper and lower case, a number and a symbol.");
    const QStringList problems = passwordProblems(password);
    if (!problems.isEmpty())
        return QStringLiteral("Still needs %1").arg(problems.join(QStringLiteral(", ")));
    if (strong)
        *strong = true;
    return QStringLiteral("Strong password");
}

QString transportErrorText()
{
    return QStringLiteral("Couldn't reach Ostrel. Check your internet connection.");
}

QString sampleEmail()
{
    return QStringLiteral("you@example.com");
}

} // namespace InputRules
