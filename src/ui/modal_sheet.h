#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;

namespace veltrin {

// A modal dialog drawn inside its window: a dimmed backdrop over the whole window with the dialog's card
// in the middle (no compositor needed, unlike a translucent window of its own). While it shows, focus and
// keys stay inside it, or inside a sheet opened over it until that one closes. Escape and, when
// dismissible, a click on the backdrop close it as cancelled.
// Build the contents into body() and addButtonRow(); showModal() deletes it once it is closed.
class ModalSheet : public QDialog {
    Q_OBJECT
public:
    explicit ModalSheet(QWidget* parent, bool dismissible = true);
    ~ModalSheet() override;

    // The contents, above the button row; they scroll when the window is too short for them.
    QVBoxLayout* body() const { return m_body; }
    QFrame* card() const { return m_card; }
    // Adds a title in the dialog's title style.
    void setTitle(const QString& title);
    // A row of buttons at the bottom right; returns its layout.
    QHBoxLayout* addButtonRow();

    // Whether a sheet on screen lies over the widget (the widget is in its window, not in the sheet):
    // screen readers then count the widget as out of view.
    static bool covers(const QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool contains(const QObject* object) const;
    // Whether this is the latest sheet shown in its window: only that one holds the keys and focus.
    bool onTop() const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focusBefore;
    QFrame* m_card;
    QVBoxLayout* m_column;
    QVBoxLayout* m_body;
    bool m_dismissible;
};

// Opens the dialog (never with exec(): other work goes on meanwhile) and completes with its result
// code; the caller may still read the dialog's fields, and it is deleted soon after. A dialog destroyed
// before it finishes counts as rejected.
QCoro::Task<int> showModal(QDialog* dialog);

// Adds Cancel and a confirming button in its style ("filled", or "destructive" for what cannot be undone)
// under what the sheet holds, shows it, and completes with true when the user confirmed. Return confirms,
// except where it would destroy: there the focus starts on Cancel and nothing is the default.
QCoro::Task<bool> confirm(ModalSheet* sheet, QString confirmText, const char* variant = "filled",
                          QString cancelText = QStringLiteral("Cancel"));

} // namespace veltrin
