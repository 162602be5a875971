#pragma once

#include <QMargins>
#include <QVariant>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace veltrin {

// A full-window page pushed above the home screen: a top bar with a back button and the page's title,
// and a body below it. Back (the button, Escape, Alt+Left or the Back key) closes the page without a
// result.
class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(const QString& title, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return m_body; }
    QToolButton* backButton() const { return m_back; }
    // Puts a control at the end of the top bar, after the title.
    void addToBar(QWidget* control);
    // Fills the body with a column that scrolls: `column` sits at the top, centred and as wide as the page
    // allows up to its maximum width, with `margins` around it. Tab goes to the controls inside, and the
    // area scrolls them into view.
    void setScrollingColumn(QWidget* column, const QMargins& margins);

    // Closes the page with a result when it is still open.
    void finish(const QVariant& result = {});
    // Pushed and not yet closed: work that resumes after a dialog checks this before going on.
    bool isOpen() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshIcons();

    QToolButton* m_back;
    QHBoxLayout* m_bar;
    QVBoxLayout* m_body;
};

} // namespace veltrin
