#pragma once

#include "atom/atomcity.h"
#include "atom/atomcountry.h"
#include "atom/atomprotocol.h"

#include <QList>

#include <optional>

// What to dial: a whole country or one city, with a protocol, plus the dialling options.
class AtomProperties
{
public:
    AtomProperties() = default; // empty: names no location, so a dial with it fails
    static AtomProperties initWithCountry(const AtomCountry &country,
                                          const std::optional<AtomProtocol> &protocol);
    // Raises AtomException when the city has no name or belongs to no country.
    static AtomProperties initWithCity(const AtomCity &city, const std::optional<AtomProtocol> &protocol);

    std::optional<AtomCountry> country() const { return m_country; }
    std::optional<AtomCity> city() const { return m_city; }
    std::optional<AtomProtocol> protocol() const { return m_protocol; }
    // The code of the country dialled, from the country or from the city.
    QString countryCode() const;

    bool enableProtocolSwitch() const { return m_enableProtocolSwitch; }
    void setEnableProtocolSwitch(bool on) { m_enableProtocolSwitch = on; }
    bool useOptimization() const { return m_useOptimization; }
    void setUseOptimization(bool on) { m_useOptimization = on; }
    bool useSmartDialing() const { return m_useSmartDialing; }
    void setUseSmartDialing(bool on) { m_useSmartDialing = on; }
    bool useFailover() const { return m_useFailover; }
    void setUseFailover(bool on) { m_useFailover = on; }
    std::optional<QList<int>> atomShieldFeatureList() const { return m_atomShieldFeatureList; }
    void setAtomShieldFeatureList(const std::optional<QList<int>> &features)
    {
        m_atomShieldFeatureList = features;
    }

private:
    std::optional<AtomCountry> m_country;
    std::optional<AtomCity> m_city;
    std::optional<AtomProtocol> m_protocol;
    bool m_enableProtocolSwitch = true;
    bool m_useOptimization = false;
    bool m_useSmartDialing = false;
    bool m_useFailover = true;
    std::optional<QList<int>> m_atomShieldFeatureList;
};
