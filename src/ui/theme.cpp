// The app's look: its fixed palettes, the palette in effect, the chosen theme key, and the Qt palette and
// application style sheet that buildTheme makes from a palette for the Fusion style.
//
// Screens take their look from the style sheet through these object names and dynamic properties. Set a
// property before the widget is first shown; a widget whose property changes later needs
// style()->unpolish(w) and style()->polish(w) to pick the new rule up.
//
//   QWidget#topBar                   bar at the top of a page: `background` fill and one `line` pixel along
//                                    its bottom edge only. A QFrame or a plain QWidget; a QWidget subclass
//                                    must set Qt::WA_StyledBackground to have its background painted.
//   QLabel#topBarTitle               the bar's title: `text`, 22 px, bold.
//   QFrame[card="true"]              card: `card` fill, the outlined shape (_outline), no margin.
//   QDialog                          every dialog: `panel` fill, the outlined shape.
//   QDialog[sheet="true"],           a dialog drawn inside the window (ui/modal_sheet.h): the sheet itself
//   QFrame#dialogCard                is clear over its dimmed backdrop; its card has the dialog look.
//   QLabel#dialogTitle               a dialog's title: `text`, 18 px, semi-bold.
//   QMenu                            pop-up menus: `panel` fill, the outlined shape; the hovered entry on
//                                    `line`. A window of its own (dialog, menu) is square, so outside the
//                                    rounded border its corners show the page colour unless it is made
//                                    frameless with Qt::WA_TranslucentBackground.
//   QFrame#messageBar                message bar: `panel` fill, the outlined shape; its QLabels in `text`.
//                                    The bar floats: its owner keeps it clear of the window's edges.
//   [muted="true"]                   secondary text and icon-font glyphs (hints, labels, subtitles and
//                                    icons of list rows, footers, empty-list texts): `muted`. For QLabel,
//                                    QToolButton and QPushButton.
//   QListView, QListWidget           rows in `text` on `background`, the selected row in white on `accent`
//                                    (the Qt palette). A style sheet cannot reach an item's icon or a
//                                    second line that a delegate paints: delegates paint those in
//                                    Palette::muted() (also the Qt palette's PlaceholderText); rows made of
//                                    widgets use [muted="true"]. Rules for ::item are left out on purpose:
//                                    Qt draws their padding but leaves it out of the rows' size.
//   QPushButton[variant="filled"]    `accent` fill, white text, radius 6.
//   QPushButton[variant="outlined"]  `text` on no fill, 1-px `lineBright` border, radius 6; also the look of
//                                    a QPushButton without a variant (dialog button boxes).
//   QPushButton[variant="text"]      a plain text button in `accent`.
//   QPushButton[variant="destructive"]  `red` fill, white text, radius 6.
//   QToolButton#fab,
//   QPushButton[variant="fab"]       floating action button: `accent` fill, white icon and label, radius 16.
//   QToolButton                      icon buttons (top-bar actions, menu buttons): no frame, radius 6, on
//                                    `line` while hovered or focused; an icon-font glyph is `text`.
//   QLineEdit, QPlainTextEdit, QTextEdit
//                                    text inputs: `background` fill, 1-px `lineBright` border, radius 6,
//                                    1-px `accent` border while focused; hint text in `muted` (palette).
//   QComboBox, QSpinBox              left to Fusion with the theme's palette: a style-sheet border would
//                                    make Qt drop their arrows, which it then only draws from image files.
//   QFrame[divider="true"]           horizontal divider: 1 px of `line` that takes 1 px of space;
//   QFrame[divider="vertical"]       its upright twin.
//   QLabel[error="true"]             an error under a form: `red`.
//   QScrollBar:vertical              a slim bar: a `lineBright` handle (`muted` while hovered or pressed) on
//                                    no track, no arrows.
//   Switch (ui/switch.h)             paints itself from Palette::current(); the style sheet leaves it alone.
//
// The application sets the Fusion style before applying a theme (QApplication::setStyle("Fusion")).
#include "ui/theme.h"

#include <QPushButton>

#include <array>
#include <utility>

namespace veltrin {
namespace {

// Fields in the order of AppPalette: background, panel, card, line, lineBright, text, muted, accent, green,
// red.
AppPalette makePalette(const QString& name, Brightness brightness, QRgb background, QRgb panel, QRgb card,
                       QRgb line, QRgb lineBright, QRgb text, QRgb muted, QRgb accent, QRgb green, QRgb red) {
    return AppPalette{name,
                      brightness,
                      QColor::fromRgba(background),
                      QColor::fromRgba(panel),
                      QColor::fromRgba(card),
                      QColor::fromRgba(line),
                      QColor::fromRgba(lineBright),
                      QColor::fromRgba(text),
                      QColor::fromRgba(muted),
                      QColor::fromRgba(accent),
                      QColor::fromRgba(green),
                      QColor::fromRgba(red)};
}

const std::array<AppPalette, 7>& allPalettes() {
    static const std::array<AppPalette, 7> table{
        makePalette(QStringLiteral("Dark"), Brightness::dark, 0xFF0B0B0D, 0xFF131316, 0xFF16161A, 0xFF2A2A30,
                    0xFF3A3A42, 0xFFF2F2F5, 0xFF8B8B95, 0xFF2F80FF, 0xFF2BD66B, 0xFFFF5A5F),
        makePalette(QStringLiteral("Light"), Brightness::light, 0xFFF5F5F7, 0xFFFFFFFF, 0xFFFFFFFF,
                    0xFFE2E2E8, 0xFFCFCFD8, 0xFF16161A, 0xFF6B6B75, 0xFF2F6FE0, 0xFF15934C, 0xFFD93A40),
        makePalette(QStringLiteral("Pastel Pink"), Brightness::light, 0xFFFFF3F7, 0xFFFFFFFF, 0xFFFFFFFF,
                    0xFFF5D2E0, 0xFFEDB6CB, 0xFF3A2230, 0xFF9A7486, 0xFFE2649A, 0xFF2E9E6E, 0xFFD9364F),
        makePalette(QStringLiteral("Pastel Blue"), Brightness::light, 0xFFF1F6FF, 0xFFFFFFFF, 0xFFFFFFFF,
                    0xFFCFDFF6, 0xFFB3CCEE, 0xFF1E2A3A, 0xFF6F819A, 0xFF4387E2, 0xFF2E9E6E, 0xFFD9364F),
        makePalette(QStringLiteral("Lavender"), Brightness::light, 0xFFF6F3FF, 0xFFFFFFFF, 0xFFFFFFFF,
                    0xFFDFD5F6, 0xFFC9BAEF, 0xFF2A2240, 0xFF7C7398, 0xFF8565DD, 0xFF2E9E6E, 0xFFD9364F),
        makePalette(QStringLiteral("Mint"), Brightness::light, 0xFFF0FAF6, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFCBEBDD,
                    0xFFADDFC8, 0xFF173228, 0xFF6A8A7D, 0xFF239E78, 0xFF239E78, 0xFFD9364F),
        makePalette(QStringLiteral("Midnight"), Brightness::dark, 0xFF0A0F1F, 0xFF10182C, 0xFF131C33,
                    0xFF243150, 0xFF33436B, 0xFFEAF0FF, 0xFF8592B3, 0xFF7AA2FF, 0xFF2BD66B, 0xFFFF5A5F),
    };
    return table;
}

// A copy, so that a palette made elsewhere (a test's, a preview's) may be set without outliving the call.
AppPalette& currentPalette() {
    static AppPalette current = darkPalette();
    return current;
}

QString hex(const QColor& colour) {
    return colour.name(QColor::HexRgb).toUpper();
}

QPalette makeQPalette(const AppPalette& p) {
    const QColor white(Qt::white);
    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, p.background);
        palette.setColor(group, QPalette::WindowText, p.text);
        palette.setColor(group, QPalette::Base, p.background);
        palette.setColor(group, QPalette::AlternateBase, p.panel);
        palette.setColor(group, QPalette::ToolTipBase, p.panel);
        palette.setColor(group, QPalette::ToolTipText, p.text);
        palette.setColor(group, QPalette::PlaceholderText, p.muted);
        palette.setColor(group, QPalette::Text, p.text);
        palette.setColor(group, QPalette::Button, p.card);
        palette.setColor(group, QPalette::ButtonText, p.text);
        palette.setColor(group, QPalette::BrightText, white);
        // Fusion draws frames and bevels from these; kept to the palette's own surface and border colours so
        // that nothing left unstyled shows a foreign shade.
        palette.setColor(group, QPalette::Light, p.card);
        palette.setColor(group, QPalette::Midlight, p.line);
        palette.setColor(group, QPalette::Mid, p.lineBright);
        palette.setColor(group, QPalette::Dark, p.lineBright);
        palette.setColor(group, QPalette::Shadow, p.line);
        palette.setColor(group, QPalette::Highlight, p.accent);
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, p.accent);
        palette.setColor(group, QPalette::LinkVisited, p.accent);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setColor(QPalette::Disabled, role, p.muted);
    palette.setColor(QPalette::Disabled, QPalette::Button, p.line);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, p.line);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, p.muted);
    palette.setColor(QPalette::Disabled, QPalette::Link, p.muted);
    palette.setColor(QPalette::Disabled, QPalette::LinkVisited, p.muted);
    return palette;
}

// A filled button lightens under the pointer on a dark palette and darkens on a light one; pressed, it
// darkens.
QColor hovered(const QColor& fill, Brightness brightness) {
    return brightness == Brightness::dark ? fill.lighter(112) : fill.darker(108);
}
QColor pressed(const QColor& fill, Brightness brightness) {
    return brightness == Brightness::dark ? fill.darker(112) : fill.darker(118);
}

// {role} names a colour below; {outline} is the outlined shape.
constexpr char16_t styleSheetTemplate[] = uR"(
QWidget#topBar {
    background: {background};
    border: none;
    border-bottom: 1px solid {line};
}
QLabel#topBarTitle {
    color: {text};
    font-size: 22px;
    font-weight: bold;
}

QFrame[card="true"] {
    background: {card};
    {outline}
    margin: 0px;
}

QDialog {
    background: {panel};
    {outline}
}
QDialog[sheet="true"] {
    background: transparent;
    border: none;
}
QFrame#dialogCard {
    background: {panel};
    {outline}
}
QLabel#dialogTitle {
    color: {text};
    font-size: 18px;
    font-weight: 600;
}

QMenu {
    background: {panel};
    color: {text};
    {outline}
    padding: 4px;
}
QMenu::item {
    background: transparent;
    padding: 6px 24px 6px 12px;
    border-radius: 4px;
}
QMenu::item:selected {
    background: {line};
}
QMenu::item:disabled {
    color: {muted};
}
QMenu::separator {
    height: 1px;
    background: {line};
    margin: 4px 0px;
}

QFrame#messageBar {
    background: {panel};
    {outline}
}
QFrame#messageBar QLabel {
    color: {text};
    background: transparent;
    border: none;
}

QToolTip {
    background: {panel};
    color: {text};
    border: 1px solid {line};
    padding: 4px 6px;
}

*[muted="true"] {
    color: {muted};
}

QListView, QListWidget {
    background: {background};
    color: {text};
    border: none;
}

QPushButton, QPushButton[variant="outlined"] {
    background: transparent;
    color: {text};
    border: 1px solid {lineBright};
    border-radius: 6px;
    padding: 8px 16px;
}
QPushButton:hover {
    background: {line};
}
QPushButton:pressed {
    background: {lineBright};
}
QPushButton:focus {
    border-color: {accent};
}
QPushButton:disabled {
    color: {muted};
    border-color: {line};
    background: transparent;
}

QPushButton[variant="filled"], QPushButton[variant="fab"], QToolButton#fab {
    background: {accent};
    color: {white};
    border: 1px solid {accent};
    border-radius: 6px;
}
QPushButton[variant="filled"]:hover, QPushButton[variant="fab"]:hover, QToolButton#fab:hover {
    background: {accentHover};
    border-color: {accentHover};
}
QPushButton[variant="filled"]:pressed, QPushButton[variant="fab"]:pressed, QToolButton#fab:pressed {
    background: {accentPressed};
    border-color: {accentPressed};
}
QPushButton[variant="filled"]:focus, QPushButton[variant="fab"]:focus, QToolButton#fab:focus {
    border-color: {text};
}
QPushButton[variant="filled"]:disabled, QPushButton[variant="fab"]:disabled, QToolButton#fab:disabled {
    background: {line};
    border-color: {line};
    color: {muted};
}
QPushButton[variant="fab"], QToolButton#fab {
    border-radius: 16px;
    padding: 14px 18px;
}

QPushButton[variant="text"] {
    background: transparent;
    color: {accent};
    border: 1px solid transparent;
    padding: 8px 10px;
}
QPushButton[variant="text"]:hover {
    background: {line};
}
QPushButton[variant="text"]:pressed {
    background: {lineBright};
}
QPushButton[variant="text"]:focus {
    text-decoration: underline;
}
QPushButton[variant="text"]:disabled {
    background: transparent;
    color: {muted};
}

QPushButton[variant="destructive"] {
    background: {red};
    color: {white};
    border: 1px solid {red};
}
QPushButton[variant="destructive"]:hover {
    background: {redHover};
    border-color: {redHover};
}
QPushButton[variant="destructive"]:pressed {
    background: {redPressed};
    border-color: {redPressed};
}
QPushButton[variant="destructive"]:focus {
    border-color: {text};
}
QPushButton[variant="destructive"]:disabled {
    background: {line};
    border-color: {line};
    color: {muted};
}

QToolButton {
    background: transparent;
    color: {text};
    border: none;
    border-radius: 6px;
    padding: 6px;
}
QToolButton:hover, QToolButton:focus {
    background: {line};
}
QToolButton:pressed {
    background: {lineBright};
}
QToolButton::menu-indicator {
    image: none;
}

QLineEdit, QPlainTextEdit, QTextEdit {
    background: {background};
    border: 1px solid {lineBright};
    border-radius: 6px;
    selection-background-color: {accent};
    selection-color: {white};
}
QLineEdit {
    padding: 7px 10px;
}
QPlainTextEdit, QTextEdit {
    padding: 4px 6px;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {
    border: 1px solid {accent};
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled {
    border-color: {line};
    color: {muted};
}
QComboBox QAbstractItemView {
    background: {panel};
    color: {text};
    border: 1px solid {line};
    selection-background-color: {line};
    selection-color: {text};
    outline: none;
}

QFrame[divider="true"] {
    background: {line};
    border: none;
    min-height: 1px;
    max-height: 1px;
}
QFrame[divider="vertical"] {
    background: {line};
    border: none;
    min-width: 1px;
    max-width: 1px;
}

QLabel[error="true"] {
    color: {red};
}

QScrollBar:vertical {
    background: transparent;
    width: 10px;
    margin: 4px 2px 4px 0px;
    border: none;
}
QScrollBar::handle:vertical {
    background: {lineBright};
    border-radius: 4px;
    min-height: 36px;
}
QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed {
    background: {muted};
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
    border: none;
    background: none;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}
)";

QString makeStyleSheet(const AppPalette& p) {
    const std::pair<QLatin1StringView, QString> values[] = {
        {QLatin1StringView("{outline}"), _outline()},
        {QLatin1StringView("{background}"), hex(p.background)},
        {QLatin1StringView("{panel}"), hex(p.panel)},
        {QLatin1StringView("{card}"), hex(p.card)},
        {QLatin1StringView("{lineBright}"), hex(p.lineBright)},
        {QLatin1StringView("{line}"), hex(p.line)},
        {QLatin1StringView("{text}"), hex(p.text)},
        {QLatin1StringView("{muted}"), hex(p.muted)},
        {QLatin1StringView("{accentHover}"), hex(hovered(p.accent, p.brightness))},
        {QLatin1StringView("{accentPressed}"), hex(pressed(p.accent, p.brightness))},
        {QLatin1StringView("{accent}"), hex(p.accent)},
        {QLatin1StringView("{redHover}"), hex(hovered(p.red, p.brightness))},
        {QLatin1StringView("{redPressed}"), hex(pressed(p.red, p.brightness))},
        {QLatin1StringView("{red}"), hex(p.red)},
        {QLatin1StringView("{white}"), hex(Qt::white)},
    };
    QString sheet = QString::fromUtf16(styleSheetTemplate);
    for (const auto& [token, value] : values)
        sheet.replace(token, value);
    return sheet;
}

} // namespace

const std::vector<std::pair<QString, const AppPalette*>>& palettes() {
    static const std::vector<std::pair<QString, const AppPalette*>> table = [] {
        const auto& all = allPalettes();
        return std::vector<std::pair<QString, const AppPalette*>>{
            {QStringLiteral("auto"), nullptr},  {QStringLiteral("dark"), &all[0]},
            {QStringLiteral("light"), &all[1]}, {QStringLiteral("pink"), &all[2]},
            {QStringLiteral("blue"), &all[3]},  {QStringLiteral("lavender"), &all[4]},
            {QStringLiteral("mint"), &all[5]},  {QStringLiteral("midnight"), &all[6]},
        };
    }();
    return table;
}

const AppPalette* paletteFor(const QString& key) {
    for (const auto& [name, palette] : palettes()) {
        if (name == key)
            return palette;
    }
    return nullptr;
}

const AppPalette& darkPalette() {
    return allPalettes()[0];
}

const AppPalette& lightPalette() {
    return allPalettes()[1];
}

const AppPalette& Palette::current() {
    return currentPalette();
}

void Palette::setCurrent(const AppPalette& palette) {
    currentPalette() = palette;
}

void ThemeChoice::setValue(const QString& key) {
    if (key == m_value)
        return;
    m_value = key;
    Q_EMIT changed(m_value);
}

ThemeChoice& themeChoice() {
    static ThemeChoice choice;
    return choice;
}

Theme buildTheme(const AppPalette& palette) {
    Palette::setCurrent(palette);
    return Theme{makeQPalette(palette), makeStyleSheet(palette)};
}

QString _outline() {
    return QStringLiteral("border: 1px solid %1; border-radius: 8px;").arg(hex(Palette::line()));
}

QPushButton* variantButton(const QString& text, const char* variant, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setProperty("variant", variant);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace veltrin
