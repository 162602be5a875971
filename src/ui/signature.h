#pragma once

#include <QColor>
#include <QMatrix4x4>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QStringView>
#include <QWidget>

#include <array>

class QPainter;

namespace veltrin {

// The maker's handwritten name, kept as pen strokes in a box of 330 by 116 units (x to the right, y
// downwards).
inline constexpr qreal kSignatureBoxWidth = 330;
inline constexpr qreal kSignatureBoxHeight = 116;
inline constexpr qreal kSignatureLineWidth = 2.7;
inline constexpr qreal kSignatureDotRadius = 2.4;

// One pen stroke: "M x y" followed by "C x1 y1 x2 y2 x y" segments, all absolute, and the opacity it is
// drawn at.
struct SignatureStroke {
    QStringView path;
    qreal opacity;
};

// The lead-in (the Q's tail) and then the main stroke, in drawing order.
const std::array<SignatureStroke, 2>& signatureStrokes();
// The full stop after the name, a filled circle drawn after the strokes.
QPointF signatureDot();

// Reads a path text by the order of its numbers alone: the first two are the starting point, each whole
// group of six after them one cubic segment (two control points, then the end point); a shorter group at
// the end is ignored. A text with fewer than two numbers gives an empty path.
QPainterPath parseSignaturePath(QStringView text);

// The slant of the handwriting: a forward shear of 8 degrees, then a turn of 4 degrees about the point
// (160, 66) so that the name rises to the right. A new matrix on every call.
QMatrix4x4 signatureTransform();

// Draws the signature in one colour. Strokes take their own opacity in place of the colour's alpha; the
// dot keeps the colour as it is.
class SignaturePainter final {
public:
    explicit SignaturePainter(const QColor& color)
        : m_color(color) {}

    const QColor& color() const { return m_color; }
    // Fills `size` with the artwork's width; the height follows from the artwork's proportions.
    void paint(QPainter& painter, const QSizeF& size) const;
    // Only a change of colour changes the drawing.
    bool shouldRepaint(const SignaturePainter& previous) const { return previous.m_color != m_color; }

private:
    QColor m_color;
};

// The signature at a given width, in a colour or in a colour role of the palette that it follows across
// theme changes. Screen readers get one image labelled "Signed, Quessa".
class Signature final : public QWidget {
    Q_OBJECT
public:
    using Role = QColor (*)();

    Signature(qreal width, Role color, QWidget* parent = nullptr);
    Signature(qreal width, const QColor& color, QWidget* parent = nullptr);

    // The box a signature of this width takes: the width by width × 116 / 330.
    static QSizeF boxFor(qreal width);
    QSizeF box() const { return boxFor(m_width); }

    QColor color() const { return m_painter.color(); }
    // Redraws only when the colour differs from the one drawn.
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal m_width;
    Role m_role = nullptr;
    SignaturePainter m_painter;
};

} // namespace veltrin
