#pragma once

// The small pieces every screen shares: the code and title helpers, the app's pixel font, and the caps
// label, pill and count badge.

#include "core/account.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

class QPainter;

namespace veltrin {

// A code as it is shown: six characters as 3 + 3 and eight as 4 + 4, split by a space; any other length
// unchanged.
QString groupCode(const QString& code);
// What an account is called on screen: its issuer, or its label when the issuer is empty.
QString accountTitle(const Account& account);
// A code as screen readers should say it: its characters one by one ("1 2 3 4 5 6").
QString spokenCode(const QString& code);

// A font of the application's family at a size in logical pixels, which may be fractional.
QFont pixelFont(qreal pixels, int weight = QFont::Normal);

// A label of plain text that wraps at its width.
QLabel* wrappedLabel(const QString& text, QWidget* parent);
// A path that may wrap after any of its separators, dashes and dots (a zero-width space after each), so
// that a long one still fits its label. For the eye only: screen readers get the path itself.
QString breakablePath(const QString& path);

// A small section label: its text in capitals, 10.5 pixels, semi-bold, widely spaced, in the muted
// colour. text() keeps the text as given.
class CapsLabel final : public QLabel {
    Q_OBJECT
public:
    explicit CapsLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static QFont font();
    // Draws a caps label's text into a box, cut with an ellipsis when it does not fit.
    static void paint(QPainter& painter, const QRectF& box, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A short text in a fully rounded box tinted with a colour: a website or an account name.
class Pill final : public QWidget {
    Q_OBJECT
public:
    using Role = QColor (*)();
    Pill(const QString& text, Role color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static QFont font();
    // The size the text asks for, before any cut.
    static QSizeF sizeFor(const QString& text);
    static void paint(QPainter& painter, const QRectF& box, const QString& text, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Role m_color;
};

// A whole number in a small outlined box.
class CountBadge final : public QWidget {
    Q_OBJECT
public:
    explicit CountBadge(QWidget* parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_value = 0;
};

} // namespace veltrin
