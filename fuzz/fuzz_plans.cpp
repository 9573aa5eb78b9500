// The plan catalogue answer, the cached copy of it and the texts made from plans.
#include "plans/planrules.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto plans = PlanRules::parseCatalogue(bytes)) {
        for (const OstrelPlan &p : *plans) {
            if (p.name.isEmpty())
                __builtin_trap(); // a plan always has a name
            PlanRules::detailText(p);
            PlanRules::monthsForPlanName(p.name);
        }
        PlanRules::bestValueName(*plans);
        if (PlanRules::decode(PlanRules::encode(*plans)) != *plans)
            __builtin_trap(); // the cache gives back what it was given
    }
    PlanRules::decode(bytes);
    return 0;
}
