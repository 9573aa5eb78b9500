#pragma once

#include <QLineEdit>

// The single-line field of the form pages. It keeps its placeholder in sight until the first
// character even while it has the focus: a stock line edit hides it then when its text is
// centred, which is how the verification code field is laid out.
class OstrelTextField : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent *event) override;
};
