#pragma once

#include "theme/ostrelclickview.h"

// A card of the Help section: a click view that shows nothing while pressed. While onClick is set
// it shows the pointing hand, is a Tab stop and a button to assistive technology; without, it is
// inert.
class OstrelHelpRow : public OstrelClickView
{
    Q_OBJECT
public:
    explicit OstrelHelpRow(QWidget *parent = nullptr);

protected:
    void showPressed(bool) override {}
};
