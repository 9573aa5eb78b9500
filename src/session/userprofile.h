#pragma once

#include <QString>

class QJsonObject;

// The fields of the signed-in user's record that the app shows or uses. The record itself stays
// stored as the backend sent it (later answers are merged into it); this is how it is read.
struct UserProfile
{
    QString id; // "id", else "_id"; a number as its integer text
    QString email;
    QString name;
    QString username;

    // Lenient: a field that is missing, null or of another type reads as empty.
    static UserProfile fromJson(const QJsonObject &record);

    // The name, else the username, else the e-mail; empty when there is none.
    QString shownName() const;
};
