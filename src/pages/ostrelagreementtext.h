#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;

// One line of text made of pieces, some of which carry a target ("OstrelTarget"): target pieces
// are drawn as semibold red links, the others in regular muted text. A click anywhere on the line
// reports the target of the piece under the pointer, or an empty target for plain text and for
// no text at all. Target pieces are also buttons for keyboard and screen-reader users.
class OstrelAgreementText : public QWidget
{
    Q_OBJECT
public:
    explicit OstrelAgreementText(QWidget *parent = nullptr);

    void addPiece(const QString &text, const QString &target = QString());
    // The target under pos (in this widget's coordinates); empty when none.
    QString targetAt(const QPoint &pos) const;
    // The rectangle a piece occupies, for pointing at it.
    QRect pieceRect(int index) const;
    QString plainText() const;

signals:
    // A click on the line: the target under the pointer, empty for plain text.
    void onClick(const QString &target);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void report(const QString &target);

    QHBoxLayout *m_layout;
    QList<QWidget *> m_pieces;
};
