#include "support/fakenotifier.h"

QString RecordingNotifier::post(const QString &title, const QString &body)
{
    const QString identifier = newIdentifier();
    posted.append({identifier, title, body});
    return identifier;
}

QStringList RecordingNotifier::bodies() const
{
    QStringList out;
    for (const Posted &p : posted)
        out.append(p.body);
    return out;
}
