#include "help/ostrelhelprow.h"

OstrelHelpRow::OstrelHelpRow(QWidget *parent) : OstrelClickView(parent)
{
    setFocusPolicy(Qt::NoFocus);
    unsetCursor();
}

void OstrelHelpRow::setOnClick(Callback callback)
{
    OstrelClickView::setOnClick(std::move(callback));
    setFocusPolicy(isActionable() ? Qt::TabFocus : Qt::NoFocus);
    if (isActionable())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
