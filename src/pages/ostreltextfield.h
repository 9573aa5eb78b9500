#pragma once

#include <QLineEdit>

// The single-line field of the form pages. It keeps its placeholder in sight until the first
// character even while it has the focus: a stock line edit hides it then when its text is
// centred, which is how the verification code field is laid out. In an empty centred field the
// caret stands at the start of the placeholder, where the first digit will go, not in its middle.
class OstrelTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit OstrelTextField(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeCaret();

    // Added to the right text margin while the caret is moved to the placeholder's start.
    int m_caretShift = 0;
};
