#include "help/ostrelhelprow.h"

OstrelHelpRow::OstrelHelpRow(QWidget *parent) : OstrelClickView(parent)
{
    setInertWithoutAction();
}
