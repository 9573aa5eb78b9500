#pragma once

#include "theme/ostrelflippedview.h"

#include <QJsonObject>

class OstrelLabel;
class QPushButton;
class QToolButton;

// The card that shows one service message on the connect screen: title, optional body, an action
// whose text follows the message's "screen", and a dismiss button. 440 wide; its height follows
// its content.
class ConnectMessageBanner : public OstrelFlippedView
{
    Q_OBJECT
public:
    explicit ConnectMessageBanner(const QJsonObject &message, QWidget *parent = nullptr);


    OstrelLabel *titleLabel() const { return m_title; }
    OstrelLabel *bodyLabel() const { return m_body; }
    QPushButton *actionButton() const { return m_action; }
    QToolButton *dismissButton() const { return m_dismiss; }

    // Lays the parts out for the banner's width and fixes its height to fit.
    void layoutContent();

signals:
    void actionClicked();
    void dismissClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    OstrelLabel *m_title;
    OstrelLabel *m_body;
    QPushButton *m_action;
    QToolButton *m_dismiss;
};
