#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <utility>
#include <vector>

class QPushButton;
class QWidget;

namespace veltrin {

enum class Brightness { dark, light };

// One of the app's fixed colour sets.
struct AppPalette {
    QString name;
    Brightness brightness;
    QColor background; // pages, top bar, text inputs
    QColor panel;      // sidebar, dialogs, menus, message bars
    QColor card;       // cards, the active sidebar item
    QColor line;       // dividers and borders, countdown track, switch track when off
    QColor lineBright; // input, outlined-button and badge borders, switch track outline
    QColor text;
    QColor muted; // secondary text and icons, switch thumb when off
    QColor accent;
    QColor green; // website pills
    QColor red;   // destructive actions, codes about to expire
};

// The theme keys in display order with their palettes; "auto" has none.
const std::vector<std::pair<QString, const AppPalette*>>& palettes();
// The palette of a theme key; nothing for "auto" and for keys that are not in the table.
const AppPalette* paletteFor(const QString& key);
const AppPalette& lightPalette();
const AppPalette& darkPalette();

// The palette in effect, which screens read while they draw ("dark" until something sets it).
class Palette final {
public:
    static const AppPalette& current();
    static void setCurrent(const AppPalette& palette);

    static QColor background() { return current().background; }
    static QColor panel() { return current().panel; }
    static QColor card() { return current().card; }
    static QColor line() { return current().line; }
    static QColor lineBright() { return current().lineBright; }
    static QColor text() { return current().text; }
    static QColor muted() { return current().muted; }
    static QColor accent() { return current().accent; }
    static QColor green() { return current().green; }
    static QColor red() { return current().red; }
};

// The app-wide chosen theme key, "auto" at first. Setting a different key notifies; the same key does
// nothing.
class ThemeChoice final : public QObject {
    Q_OBJECT
public:
    const QString& value() const { return m_value; }
    void setValue(const QString& key);

Q_SIGNALS:
    void changed(const QString& key);

private:
    QString m_value = QStringLiteral("auto");
};

ThemeChoice& themeChoice();

// The toolkit's look for a palette: the widget palette and the application style sheet.
struct Theme {
    QPalette palette;
    QString styleSheet;
};

// Sets Palette::current() to the palette, then makes the theme from it.
Theme buildTheme(const AppPalette& palette);

// A push button in one of the theme's variants ("filled", "outlined", "text", "destructive", "fab").
QPushButton* variantButton(const QString& text, const char* variant, QWidget* parent);

// Style sheet fragment of the app's outlined shape: 8-pixel corners, a 1-pixel border in the current line
// colour.
QString _outline();

} // namespace veltrin
