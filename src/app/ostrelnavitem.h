#pragma once

#include "theme/ostrelclickview.h"

class OstrelImageView;
class OstrelLabel;

// A sidebar section button: symbol and title, brand-tinted background when selected.
class OstrelNavItem : public OstrelClickView
{
    Q_OBJECT
public:
    OstrelNavItem(const QString &title, const QString &symbolName, QWidget *parent = nullptr);
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    OstrelLabel *title() const { return m_title; }
    OstrelImageView *icon() const { return m_icon; }
    QSize sizeHint() const override { return {204, 40}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    OstrelImageView *m_icon;
    OstrelLabel *m_title;
    bool m_selected = false;
};
