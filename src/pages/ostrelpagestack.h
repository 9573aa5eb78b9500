#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QSpacerItem;
class QVBoxLayout;

// The vertical column of a form page. Items are separated by a default gap; the gap after any
// item can be changed, before or after the next item arrives. A hidden item takes no room and
// neither does the gap after it, so the next visible item follows the previous visible one.
class OstrelPageStack : public QWidget
{
    Q_OBJECT
public:
    explicit OstrelPageStack(QWidget *parent = nullptr);

    int spacing() const { return m_spacing; }
    void setSpacing(int spacing);

    // Appends view. An empty alignment makes it as wide as the column; otherwise it keeps its
    // natural width and is placed by the alignment.
    void addArrangedSubview(QWidget *view, Qt::Alignment alignment = {});
    void setItemAlignment(QWidget *view, Qt::Alignment alignment);
    // The gap between `after` and the item that follows it.
    void setCustomSpacing(int spacing, QWidget *after);
    int spacingAfter(QWidget *view) const;
    QList<QWidget *> arrangedSubviews() const;

private:
    struct Item
    {
        QPointer<QWidget> view;
        QSpacerItem *gapBefore = nullptr; // null for the first item
    };
    bool eventFilter(QObject *watched, QEvent *event) override;
    void updateGaps();

    QVBoxLayout *m_layout;
    int m_spacing = 14;
    QList<Item> m_items;
    QHash<QWidget *, int> m_custom;
};
