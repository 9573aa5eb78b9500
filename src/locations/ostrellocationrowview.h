#pragma once

#include "theme/ostrelclickview.h"
#include "locations/ostrellocationrow.h"

class OstrelImageView;
class OstrelLabel;

// The view that draws one entry of the locations list: a header line, or an icon (flag or bolt)
// with a title, an optional second line, a mark on the right and a separator along the bottom.
// It never draws a selection highlight. A click on it (or the accessible Press) runs onClick; the
// list itself takes mouse clicks, since it must know where in the row they fall.
class OstrelLocationRowView : public OstrelClickView
{
    Q_OBJECT
public:
    using Mark = OstrelLocationMark;

    OstrelLocationRowView(const OstrelLocationRow &row, Mark mark, QWidget *parent = nullptr);

    const OstrelLocationRow &row() const { return m_row; }
    Mark mark() const { return m_mark; }
    OstrelImageView *icon() const { return m_icon; } // null for headers and plain city entries
    OstrelLabel *title() const { return m_title; }
    OstrelLabel *subtitle() const { return m_subtitle; }     // null without a second line
    OstrelImageView *markView() const { return m_markView; } // null without a mark
    bool hasSeparator() const { return m_row.kind != OstrelLocationRow::Header; }
    // A header titles the entries below it: nothing to press.
    bool isActionable() const override { return m_row.kind != OstrelLocationRow::Header; }
    bool isHeading() const override { return m_row.kind == OstrelLocationRow::Header; }
    // Left edge of the title (and of the separator).
    int textLeft() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutContent();

    OstrelLocationRow m_row;
    Mark m_mark;
    OstrelImageView *m_icon = nullptr;
    OstrelLabel *m_title = nullptr;
    OstrelLabel *m_subtitle = nullptr;
    OstrelImageView *m_markView = nullptr;
};
