#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace veltrin {

// Glyphs of the bundled Material Icons font.
enum class Icon : char16_t {
    add = 0xe145,
    addCircleOutline = 0xe148,
    arrowBack = 0xe5c4,
    backup = 0xe864,
    check = 0xe5ca,
    close = 0xe5cd,
    contentCopy = 0xe14d,
    del = 0xe872,
    dragHandle = 0xe25d,
    dragIndicator = 0xe945,
    edit = 0xe3c9,
    favorite = 0xe87d,
    errorOutline = 0xe001,
    extension = 0xe87b,
    face = 0xe87c,
    fileDownload = 0xe2c4,
    fileUpload = 0xe2c6,
    folder = 0xe2c7,
    info = 0xe88e,
    input = 0xe890, // a box with an arrow into it
    description = 0xe873,
    warning = 0xe002,
    image = 0xe3c4, // "crop_original": the outlined picture frame
    key = 0xe73c,
    keyboard = 0xe312, // the font has only a filled keyboard: paintIcon draws an outlined one
    link = 0xe157,
    linkOff = 0xe16f,
    lock = 0xe897,
    moreVert = 0xe5d4,
    qrCode = 0xef6b,
    qrCodeScanner = 0xf206,
    refresh = 0xe5d5,
    schedule = 0xe8b5,
    screenshotMonitor = 0xec08, // a screen with the corners of a selection
    search = 0xe8b6,
    settings = 0xe8b8,
    shield = 0xe9e0,
    swapHoriz = 0xe8d4,
    videocam = 0xe04b,
};

QFont iconFont(int pixelSize);
QString glyph(Icon icon);
// Paints an icon centred in a box, in the painter's pen colour: the font's glyph, or for the few icons
// the font has only filled where an outline is wanted (the keyboard), our own drawing.
void paintIcon(QPainter& painter, Icon icon, const QRectF& box, int pixelSize);
// One icon drawn in a colour role of the current palette, read at every paint so it follows theme
// changes. Screen readers skip it unless it is given a name.
class IconView final : public QWidget {
public:
    using Role = QColor (*)();
    IconView(Icon icon, int pixelSize, Role color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
    int m_size;
    Role m_color;
};
// The icon drawn in a colour, for buttons and menus.
QIcon makeIcon(Icon icon, const QColor& color, int pixelSize = 24);

} // namespace veltrin
