#include "ui/signature.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace veltrin {
namespace {

constexpr double kTolerance = 1e-3;

// The points of a path in order (the start, then each segment's two control points and end point), and
// whether its elements are a move followed by whole cubic segments.
std::vector<QPointF> pointsOf(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.emplace_back(path.elementAt(i));
    return points;
}

bool isMoveThenCubics(const QPainterPath& path) {
    if (path.elementCount() == 0)
        return true;
    if (path.elementCount() % 3 != 1 || !path.elementAt(0).isMoveTo())
        return false;
    for (int i = 1; i < path.elementCount(); i += 3) {
        if (!path.elementAt(i).isCurveTo() ||
            path.elementAt(i + 1).type != QPainterPath::CurveToDataElement ||
            path.elementAt(i + 2).type != QPainterPath::CurveToDataElement)
            return false;
    }
    return true;
}

TEST(ParseSignaturePath, ReadsTheNumbersInOrderAsAStartAndWholeSegments) {
    struct Case {
        const char* text;
        std::vector<QPointF> points;
    };
    const Case cases[] = {
        {"M1 2 C 3 4 5 6 7 8", {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        // Five numbers after the start are no segment.
        {"M1 2 C 3 4 5 6 7", {{1, 2}}},
        // Whatever is left after the last whole group of six is ignored.
        {"M0 0 C 1 1 2 2 3 3 C 4 4 5 5 6 6 7", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
        {"M-1.5 2 C 3 4 5 6 7 8", {{-1.5, 2}, {3, 4}, {5, 6}, {7, 8}}},
        // A point without digits after it is not part of the number; a second point starts a new one.
        {"M1. 2", {{1, 2}}},
        {"M1.2.3", {{1.2, 3}}},
        // Letters and spaces only separate; a minus sign starts a number of its own.
        {"M5-6C1-2-3-4-5-6", {{5, -6}, {1, -2}, {-3, -4}, {-5, -6}}},
        {"1 2 3 4 5 6 7 8", {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        // Too few numbers for a start: nothing to draw, and no crash.
        {"M1", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QPainterPath path = parseSignaturePath(QString::fromLatin1(c.text));
        EXPECT_TRUE(isMoveThenCubics(path));
        const std::vector<QPointF> points = pointsOf(path);
        ASSERT_EQ(points.size(), c.points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_DOUBLE_EQ(points[i].x(), c.points[i].x()) << "point " << i;
            EXPECT_DOUBLE_EQ(points[i].y(), c.points[i].y()) << "point " << i;
        }
    }
}

TEST(SignatureTransform, ShearsForwardThenTurnsAboutTheMiddle) {
    // With t = tan(-8°) = -0.1405408, c = cos(-4°) = 0.9975641 and s = sin(-4°) = -0.0697565, a point
    // (x, y) is first sheared to (x + t·y, y), then turned about (160, 66):
    // (160 + c·dx - s·dy, 66 + s·dx + c·dy) with (dx, dy) its offset from (160, 66).
    struct Case {
        QPointF from;
        QPointF to;
    };
    const Case cases[] = {
        // Shear to (150.72431, 66): dx = -9.27569, dy = 0; turned to (160 - 9.25309, 66 + 0.64704).
        {{160, 66}, {150.74690, 66.64704}},
        // On the top edge nothing is sheared; dy = -66 turns to (160 - 4.60393, 66 - 65.83923).
        {{160, 0}, {155.39607, 0.16077}},
        // The origin: dx = -160, dy = -66 → (160 - 159.61025 - 4.60393, 66 + 11.16104 - 65.83923).
        {{0, 0}, {-4.21418, 11.32181}},
        // The far corner: shear to (313.69727, 116); dx = 153.69727, dy = 50 → (160 + 153.32287 + 3.48782,
        // 66 - 10.72136 + 49.87820).
        {{330, 116}, {316.81069, 105.15682}},
    };
    const QMatrix4x4 m = signatureTransform();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.x() << ", " << c.from.y());
        const QPointF got = m.map(c.from);
        EXPECT_NEAR(got.x(), c.to.x(), kTolerance);
        EXPECT_NEAR(got.y(), c.to.y(), kTolerance);
        // The painter gets the same mapping.
        const QPointF painted = m.toTransform().map(c.from);
        EXPECT_NEAR(painted.x(), c.to.x(), kTolerance);
        EXPECT_NEAR(painted.y(), c.to.y(), kTolerance);
    }
}

TEST(Signature, BoxKeepsTheArtworksProportions) {
    struct Case {
        qreal width;
        QSizeF box;
        QSize widget;
    };
    const Case cases[] = {
        {200, {200, 70.30}, {200, 71}},
        {330, {330, 116}, {330, 116}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QSizeF box = Signature::boxFor(c.width);
        EXPECT_NEAR(box.width(), c.box.width(), 0.01);
        EXPECT_NEAR(box.height(), c.box.height(), 0.01);
        Signature signature(c.width, QColor(Qt::black));
        EXPECT_EQ(signature.box(), box);
        EXPECT_EQ(signature.sizeHint(), c.widget);
    }
}

// The numbers of a path text, as parseSignaturePath reads them.
std::vector<double> numbersOf(QStringView text) {
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    std::vector<double> numbers;
    for (auto it = number.globalMatch(text); it.hasNext();)
        numbers.push_back(it.next().capturedView().toDouble());
    return numbers;
}

TEST(SignatureArtwork, LeadInThenMainStrokeInsideTheirBounds) {
    static const QRegularExpression form(
        QStringLiteral("^M(\\s*-?\\d+(\\.\\d+)?){2}(\\s*C(\\s*-?\\d+(\\.\\d+)?){6})*$"));
    struct Expected {
        int segments;
        qreal opacity;
    };
    const Expected expected[] = {{1, 0.85}, {28, 1.0}};
    const auto& strokes = signatureStrokes();
    ASSERT_EQ(strokes.size(), std::size(expected));
    for (size_t s = 0; s < strokes.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "stroke " << s);
        const SignatureStroke& stroke = strokes[s];
        EXPECT_TRUE(form.match(stroke.path).hasMatch()) << stroke.path.toString().toStdString();
        EXPECT_DOUBLE_EQ(stroke.opacity, expected[s].opacity);
        const std::vector<double> numbers = numbersOf(stroke.path);
        EXPECT_EQ(numbers.size(), size_t(2 + 6 * expected[s].segments));
        const QPainterPath path = parseSignaturePath(stroke.path);
        EXPECT_EQ(path.elementCount(), 1 + 3 * expected[s].segments);
        for (const QPointF& p : pointsOf(path)) {
            EXPECT_TRUE(p.x() >= 2 && p.x() <= 323 && p.y() >= 26 && p.y() <= 96) << p.x() << ", " << p.y();
        }
    }
    const QPointF dot = signatureDot();
    EXPECT_TRUE(dot.x() >= 2 && dot.x() <= 323 && dot.y() >= 26 && dot.y() <= 96);
    EXPECT_DOUBLE_EQ(kSignatureDotRadius, 2.4);
}

TEST(SignatureArtwork, SlantedDrawingStaysInsideTheBox) {
    // Ink that leaves the box is cut off by the widget's edges.
    const QTransform slant = signatureTransform().toTransform();
    QPainterPathStroker pen;
    pen.setWidth(kSignatureLineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    QRectF ink;
    for (const SignatureStroke& stroke : signatureStrokes())
        ink |= slant.map(pen.createStroke(parseSignaturePath(stroke.path))).boundingRect();
    const qreal r = kSignatureDotRadius;
    ink |= slant.mapRect(QRectF(signatureDot() - QPointF(r, r), QSizeF(2 * r, 2 * r)));
    const QRectF box(0, 0, kSignatureBoxWidth, kSignatureBoxHeight);
    EXPECT_TRUE(box.contains(ink)) << ink.left() << ", " << ink.top() << " to " << ink.right() << ", "
                                   << ink.bottom();
}

// Where an artwork point lands on a canvas of the given width.
QPoint pixelOf(QPointF artwork, qreal width) {
    const QPointF p = signatureTransform().map(artwork) * (width / kSignatureBoxWidth);
    return QPoint(int(p.x()), int(p.y()));
}

TEST(SignaturePainter, StrokesTakeTheirOpacityAndTheDotTheColours) {
    // A half-transparent colour: strokes replace its alpha with their own, the dot keeps it.
    QColor ink(20, 40, 60);
    ink.setAlpha(128);
    const QPointF leadInStart = parseSignaturePath(signatureStrokes()[0].path).elementAt(0);
    const QPointF mainStart = parseSignaturePath(signatureStrokes()[1].path).elementAt(0);
    struct Spot {
        const char* what;
        QPointF artwork;
        int alpha;
    };
    const Spot spots[] = {
        {"lead-in", leadInStart, 217}, // 0.85 × 255
        {"main stroke", mainStart, 255},
        {"dot", signatureDot(), 128},
        {"empty space above the name", {160, 20}, 0},
    };
    // At 330 pixels one unit is one pixel; at 660, two.
    for (const qreal width : {330.0, 660.0}) {
        const QSizeF box = Signature::boxFor(width);
        QImage image(box.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            SignaturePainter(ink).paint(painter, box);
        }
        for (const Spot& spot : spots) {
            SCOPED_TRACE(testing::Message() << width << " " << spot.what);
            const QPoint at = pixelOf(spot.artwork, width);
            ASSERT_TRUE(image.rect().contains(at));
            const QColor got = image.pixelColor(at);
            EXPECT_NEAR(got.alpha(), spot.alpha, 2);
            if (spot.alpha > 0) {
                EXPECT_EQ(got.rgb() & 0xFFFFFF, ink.rgb() & 0xFFFFFF);
            }
        }
    }
}

TEST(SignaturePainter, RepaintsOnlyForAnotherColour) {
    struct Case {
        QColor previous;
        QColor next;
        bool repaint;
    };
    const Case cases[] = {
        {QColor(0xF2, 0xF2, 0xF5), QColor(0xF2, 0xF2, 0xF5), false},
        {QColor(0xF2, 0xF2, 0xF5), QColor(0x16, 0x16, 0x1A), true},
        {QColor(0, 0, 0, 255), QColor(0, 0, 0, 128), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next.name(QColor::HexArgb).toStdString());
        EXPECT_EQ(SignaturePainter(c.next).shouldRepaint(SignaturePainter(c.previous)), c.repaint);
    }
}

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Palette::current and the application's look are process-wide; every test leaves them as they were.
class SignatureWidgetTest : public testing::Test {
protected:
    void TearDown() override {
        Palette::setCurrent(darkPalette());
        qApp->setStyleSheet(QString());
        qApp->setPalette(QPalette());
    }
    static void applyTheme(const char* key) {
        const Theme theme = buildTheme(*paletteFor(QString::fromLatin1(key)));
        QApplication::setPalette(theme.palette);
        qApp->setStyleSheet(theme.styleSheet);
    }
};

TEST_F(SignatureWidgetTest, RedrawsOnlyWhenTheColourChanges) {
    auto signature = std::make_unique<Signature>(200, QColor(Qt::black));
    signature->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(signature.get()));
    PaintCounter counter;
    signature->installEventFilter(&counter);
    QTest::qWait(20);

    counter.paints = 0;
    signature->setColor(QColor(Qt::black));
    QTest::qWait(20);
    EXPECT_EQ(counter.paints, 0);

    signature->setColor(QColor(Qt::red));
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
    EXPECT_EQ(signature->color(), QColor(Qt::red));
    signature->removeEventFilter(&counter);
}

TEST_F(SignatureWidgetTest, FollowsTheTextColourAcrossThemes) {
    applyTheme("dark");
    // Wide enough that whole pixels lie inside the strokes.
    auto signature = std::make_unique<Signature>(660, &Palette::text);
    signature->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(signature.get()));
    const auto holds = [&](const QColor& colour) {
        const QImage image = signature->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == colour.rgb())
                    return true;
        return false;
    };
    const QColor darkText = paletteFor(QStringLiteral("dark"))->text;
    const QColor lightText = paletteFor(QStringLiteral("light"))->text;
    EXPECT_EQ(signature->color(), darkText);
    EXPECT_TRUE(holds(darkText));

    applyTheme("light");
    EXPECT_EQ(signature->color(), lightText);
    EXPECT_TRUE(holds(lightText));
    EXPECT_FALSE(holds(darkText));
}

TEST(SignatureAccessibility, OneImageNamedSignedQuessa) {
    Signature signature(200, QColor(Qt::black));
    QAccessibleInterface* info = QAccessible::queryAccessibleInterface(&signature);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->role(), QAccessible::Graphic);
    EXPECT_EQ(info->text(QAccessible::Name), QStringLiteral("Signed, Quessa"));
    EXPECT_EQ(info->childCount(), 0);
}

} // namespace
} // namespace veltrin
