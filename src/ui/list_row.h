#pragma once

#include "ui/icons.h"

#include <QAbstractButton>

class QHBoxLayout;
class QLabel;

namespace veltrin {

// A row of a list card: an icon in a soft disc, a title and a second line that wraps, and room for a
// control at its end. A row with an action is one button for the mouse, the keyboard (Space, Return)
// and screen readers; a row without one only shows.
class ListRow final : public QAbstractButton {
    Q_OBJECT
public:
    ListRow(Icon icon, const QString& title, const QString& detail, QWidget* parent = nullptr,
            IconView::Role iconColor = nullptr);

    void setTitle(const QString& title);
    void setDetail(const QString& detail);
    QString detail() const;
    // Whether the row reacts to clicks; rows start clickable.
    void setClickable(bool clickable);
    bool clickable() const { return m_clickable; }
    // A control at the end of the row (a switch, a text button); the row keeps it.
    void setTrailing(QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QLabel* m_title;
    QLabel* m_detail;
    QHBoxLayout* m_row;
    bool m_clickable = true;
};

} // namespace veltrin
