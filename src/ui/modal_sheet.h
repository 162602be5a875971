#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

class QHBoxLayout;
class QVBoxLayout;
class QFrame;

namespace veltrin {

// A modal dialog drawn over its window: a dimmed backdrop with the dialog's card in the middle. Escape
// and, when dismissible, a click on the backdrop close it as cancelled. Build the contents into body().
class ModalSheet : public QDialog {
    Q_OBJECT
public:
    explicit ModalSheet(QWidget* parent, bool dismissible = true);

    QVBoxLayout* body() const { return m_body; }
    QFrame* card() const { return m_card; }
    // Adds a row of buttons at the bottom right; returns its layout.
    QHBoxLayout* addButtonRow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToWindow();

    QPointer<QWidget> m_window;
    QFrame* m_card;
    QVBoxLayout* m_body;
    bool m_dismissible;
};

// Opens the dialog (never with exec(): other work goes on meanwhile) and completes with its result
// code; a dialog destroyed before it finishes counts as rejected.
QCoro::Task<int> showModal(QDialog* dialog);

} // namespace veltrin
