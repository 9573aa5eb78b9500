#pragma once

#include <QString>

// One entry of the plan catalogue, as kept and cached.
struct OstrelPlan
{
    QString name;     // never empty
    int duration = 0; // months; 0 when the backend sent none
    double price = 0; // total price in euros; 0 when the backend sent none

    bool operator==(const OstrelPlan &) const = default;
};
