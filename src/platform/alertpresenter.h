#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

struct AlertRequest
{
    enum class Style { Informational, Warning, Critical };
    QString title;
    QString text;
    QStringList buttons;       // first is the default; none means a single "OK"
    Style style = Style::Informational;
    QWidget *sheetParent = nullptr; // set: a sheet on that window; unset: an app-modal alert
};

// Shows alerts and sheets without blocking the event loop. done gets the index of the button
// chosen (0 = first), on the main thread, once.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const AlertRequest &alert, std::function<void(int button)> done) = 0;
};

class QtAlertPresenter final : public AlertPresenter
{
public:
    // Dresses every box before it shows (the app's theme sets it); unset, the platform's look.
    static void setLook(std::function<void(QMessageBox *)> look);
    void present(const AlertRequest &alert, std::function<void(int button)> done) override;
};
