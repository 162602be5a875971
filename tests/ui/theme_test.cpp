/*
 * Checks the theme colours at successive stages: the palettes that string keys resolve to, the
 * QPalette and style sheet text that buildTheme makes from a palette, and the pixels that widgets
 * show once these are applied. Building a theme also makes its palette the current one, so what
 * Palette::current returns depends on which call came last. Pixel checks render a widget into an
 * image and compare single points with palette fields as hex strings. The remaining tests cover
 * the stored theme key with its change signal, and the switch, whose drawing follows the current
 * palette directly.
 */
#include "ui/switch.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace veltrin {
namespace {

// Palette::current and themeChoice are process-wide; every test leaves them as the app starts.
class ThemeTest : public testing::Test {
protected:
    // Runs even when a failed ASSERT has left the test body early, which is why the reset is here
    // and not at the end of each test. The empty sheet and the default QPalette withdraw what a
    // test applied to the application.
    void TearDown() override {
        Palette::setCurrent(darkPalette());
        themeChoice().setValue(QStringLiteral("auto"));
        qApp->setStyleSheet(QString());
        qApp->setPalette(QPalette());
    }
};

// A key without a palette, "auto" included, is recorded as a failure and then answered with the
// dark palette, so callers always get a valid reference. EXPECT is needed here because ASSERT
// can't be used in a function that returns a value.
const AppPalette& palette(const char* key) {
    const AppPalette* found = paletteFor(QString::fromLatin1(key));
    EXPECT_NE(found, nullptr) << key;
    return found ? *found : darkPalette();
}

// Gives the upper-case form without alpha, so 0xFF0B0B0D becomes "#0B0B0D". The style sheet checks
// search for this text case-sensitively, and a comparison through it says nothing about
// transparency.
QString hex(const QColor& colour) {
    return colour.name(QColor::HexRgb).toUpper();
}

// Must stay the first test: later ones set the palette (the fixture puts "dark" back, so the order only
// matters when the whole program runs in one process).
TEST_F(ThemeTest, CurrentPaletteIsDarkUntilSomethingSetsIt) {
    EXPECT_EQ(Palette::current().name, QStringLiteral("Dark"));
    EXPECT_EQ(Palette::background(), QColor::fromRgba(0xFF0B0B0D));
    EXPECT_EQ(themeChoice().value(), QStringLiteral("auto"));
}

TEST_F(ThemeTest, KeysResolveToTheirPalettesInDisplayOrder) {
    // An empty name means that paletteFor must return null for the key. The brightness in such
    // rows is a filler and is not compared.
    struct Case {
        const char* key;
        std::optional<QString> name;
        Brightness brightness;
    };
    const Case cases[] = {
        {"auto", std::nullopt, Brightness::dark},
        {"dark", QStringLiteral("Dark"), Brightness::dark},
        {"light", QStringLiteral("Light"), Brightness::light},
        {"pink", QStringLiteral("Pastel Pink"), Brightness::light},
        {"blue", QStringLiteral("Pastel Blue"), Brightness::light},
        {"lavender", QStringLiteral("Lavender"), Brightness::light},
        {"mint", QStringLiteral("Mint"), Brightness::light},
        {"midnight", QStringLiteral("Midnight"), Brightness::dark},
        // Keys that are not in the table behave as "auto".
        {"sepia", std::nullopt, Brightness::dark},
        {"", std::nullopt, Brightness::dark},
        {"Dark", std::nullopt, Brightness::dark},
        {" pink", std::nullopt, Brightness::dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const AppPalette* found = paletteFor(QString::fromLatin1(c.key));
        // Pointer and optional must agree before the block below, which relies on a found palette
        // to dereference the expected name.
        ASSERT_EQ(found != nullptr, c.name.has_value());
        if (found) {
            EXPECT_EQ(found->name, *c.name);
            EXPECT_EQ(found->brightness, c.brightness);
        }
    }

    const auto& table = palettes();
    // Has to stop the test on a mismatch: the loop runs to the table's size but also indexes
    // order, which has eight entries.
    ASSERT_EQ(table.size(), 8u);
    const char* order[] = {"auto", "dark", "light", "pink", "blue", "lavender", "mint", "midnight"};
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].first, QString::fromLatin1(order[i]));
        // Compares addresses, so the table and the lookup must hand out the very same object and
        // not an equal copy. For "auto" both sides are null.
        EXPECT_EQ(table[i].second, paletteFor(table[i].first));
    }
    // Addresses again: the named accessors must return the table's own entries.
    EXPECT_EQ(&darkPalette(), paletteFor(QStringLiteral("dark")));
    EXPECT_EQ(&lightPalette(), paletteFor(QStringLiteral("light")));
}

// The colours are the contract with the look the users know; this table is copied row by row from the
// product's palette table, in its shape, so that a slip in either copy shows here.
TEST_F(ThemeTest, EveryPaletteHasItsExactColours) {
    // The order here fixes the meaning of the seven columns in every row below; moving a key means
    // moving its column in all rows. "auto" is absent because it has no palette of its own.
    const char* keys[] = {"dark", "light", "pink", "blue", "lavender", "mint", "midnight"};
    // The pointer to member lets one loop read any colour field by row, and the field name is
    // there for the failure message.
    struct Row {
        const char* field;
        QColor AppPalette::*member;
        std::array<QRgb, 7> values;
    };
    // clang-format off
    const Row rows[] = {
        {"background", &AppPalette::background, {0xFF0B0B0D, 0xFFF5F5F7, 0xFFFFF3F7, 0xFFF1F6FF, 0xFFF6F3FF, 0xFFF0FAF6, 0xFF0A0F1F}},
        {"panel",      &AppPalette::panel,      {0xFF131316, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF10182C}},
        {"card",       &AppPalette::card,       {0xFF16161A, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF131C33}},
        {"line",       &AppPalette::line,       {0xFF2A2A30, 0xFFE2E2E8, 0xFFF5D2E0, 0xFFCFDFF6, 0xFFDFD5F6, 0xFFCBEBDD, 0xFF243150}},
        {"lineBright", &AppPalette::lineBright, {0xFF3A3A42, 0xFFCFCFD8, 0xFFEDB6CB, 0xFFB3CCEE, 0xFFC9BAEF, 0xFFADDFC8, 0xFF33436B}},
        {"text",       &AppPalette::text,       {0xFFF2F2F5, 0xFF16161A, 0xFF3A2230, 0xFF1E2A3A, 0xFF2A2240, 0xFF173228, 0xFFEAF0FF}},
        {"muted",      &AppPalette::muted,      {0xFF8B8B95, 0xFF6B6B75, 0xFF9A7486, 0xFF6F819A, 0xFF7C7398, 0xFF6A8A7D, 0xFF8592B3}},
        {"accent",     &AppPalette::accent,     {0xFF2F80FF, 0xFF2F6FE0, 0xFFE2649A, 0xFF4387E2, 0xFF8565DD, 0xFF239E78, 0xFF7AA2FF}},
        {"green",      &AppPalette::green,      {0xFF2BD66B, 0xFF15934C, 0xFF2E9E6E, 0xFF2E9E6E, 0xFF2E9E6E, 0xFF239E78, 0xFF2BD66B}},
        {"red",        &AppPalette::red,        {0xFFFF5A5F, 0xFFD93A40, 0xFFD9364F, 0xFFD9364F, 0xFFD9364F, 0xFFD9364F, 0xFFFF5A5F}},
    };
    // clang-format on
    for (size_t column = 0; column < std::size(keys); ++column) {
        const AppPalette& p = palette(keys[column]);
        for (const Row& row : rows) {
            // For column 2 and the row "line" this compares the pink palette's line with
            // 0xFFF5D2E0, both as "#F5D2E0". A failure does not stop the loop, so one run lists
            // every wrong colour.
            EXPECT_EQ(hex((p.*row.member)), hex(QColor::fromRgba(row.values[column])))
                << keys[column] << "." << row.field;
            // Needed beside the comparison above, since hex drops the alpha and a translucent
            // colour would pass there.
            EXPECT_EQ((p.*row.member).alpha(), 255) << keys[column] << "." << row.field;
        }
    }

    // In "mint" filled buttons and website pills share one colour.
    EXPECT_EQ(palette("mint").accent, palette("mint").green);
    EXPECT_EQ(palette("mint").accent, QColor::fromRgba(0xFF239E78));
}

TEST_F(ThemeTest, CurrentFollowsSetCurrentAndBuildTheme) {
    Palette::setCurrent(palette("lavender"));
    EXPECT_EQ(Palette::current().name, QStringLiteral("Lavender"));
    EXPECT_EQ(Palette::accent(), palette("lavender").accent);
    EXPECT_EQ(Palette::red(), palette("lavender").red);

    // The returned theme is dropped on purpose; the call is made for its side effect of setting
    // the current palette.
    buildTheme(palette("midnight"));
    EXPECT_EQ(Palette::current().name, QStringLiteral("Midnight"));
    // The outline text takes its colour from the current palette at the time of the call:
    // midnight's line, 0xFF243150, appears as #243150.
    EXPECT_EQ(_outline(), QStringLiteral("border: 1px solid #243150; border-radius: 8px;"));

    // A palette made elsewhere is kept as a copy and outlives its source.
    {
        AppPalette custom = palette("pink");
        // A name found in no table entry, so the check after the block can't be satisfied by the
        // built-in pink palette.
        custom.name = QStringLiteral("Custom");
        Palette::setCurrent(custom);
    }
    EXPECT_EQ(Palette::current().name, QStringLiteral("Custom"));
}

TEST_F(ThemeTest, QtPaletteMapsTheColourRoles) {
    // One dark and one light palette, so a role fixed to a colour that suits just one of them is
    // noticed.
    for (const char* key : {"dark", "pink"}) {
        SCOPED_TRACE(key);
        const AppPalette& p = palette(key);
        const QPalette qp = buildTheme(p).palette;
        struct Role {
            QPalette::ColorRole role;
            QColor expected;
        };
        // Several roles share a source colour: Window and Base both take the background, for
        // example. HighlightedText is the exception that stays white whatever the palette.
        const Role active[] = {
            {QPalette::Window, p.background},
            {QPalette::Base, p.background},
            {QPalette::AlternateBase, p.panel},
            {QPalette::ToolTipBase, p.panel},
            {QPalette::WindowText, p.text},
            {QPalette::Text, p.text},
            {QPalette::ButtonText, p.text},
            {QPalette::ToolTipText, p.text},
            {QPalette::Button, p.card},
            {QPalette::Highlight, p.accent},
            {QPalette::HighlightedText, Qt::white},
            {QPalette::PlaceholderText, p.muted},
            {QPalette::Link, p.accent},
        };
        // Active and Inactive must match, so that a window keeps its colours when it loses focus.
        for (const Role& r : active) {
            EXPECT_EQ(hex(qp.color(QPalette::Active, r.role)), hex(r.expected)) << r.role;
            EXPECT_EQ(hex(qp.color(QPalette::Inactive, r.role)), hex(r.expected)) << r.role;
        }
        // In the disabled group the text roles turn to the muted colour, while the window
        // background checked after them stays as it is.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            EXPECT_EQ(hex(qp.color(QPalette::Disabled, role)), hex(p.muted)) << role;
        EXPECT_EQ(hex(qp.color(QPalette::Disabled, QPalette::Window)), hex(p.background));
    }
}

// The body of the first rule whose selector list names exactly this selector.
QString ruleFor(const QString& sheet, const QString& selector) {
    // Group 1 is the selector list before a brace and group 2 the body up to the next closing
    // brace, so it suits flat rules without nesting. The body is returned with runs of whitespace
    // reduced to one space, which lets expected texts match however the sheet breaks its lines.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        // Whole names are compared after trimming, so asking for "QLineEdit" does not find
        // "QLineEdit:focus", but does find it inside a list such as "QLineEdit, QPlainTextEdit".
        for (const QString& name : match.captured(1).split(u','))
            if (name.trimmed() == selector)
                return match.captured(2).simplified();
    }
    // No rule names the selector. The caller treats this empty result as a failure, just like a
    // rule with an empty body.
    return QString();
}

TEST_F(ThemeTest, StyleSheetStylesEachComponentFromThePalette) {
    // Built after another palette, so that a colour left over from it would show.
    buildTheme(palette("midnight"));
    const AppPalette& p = palette("pink");
    const QString sheet = buildTheme(p).styleSheet;
    // For pink this is "border: 1px solid #F5D2E0; border-radius: 8px;", the same shape that
    // _outline gives for the current palette.
    const QString outline = QStringLiteral("border: 1px solid %1; border-radius: 8px;").arg(hex(p.line));
    const QString white = QStringLiteral("#FFFFFF");
    auto radius = [](int px) {
        return QStringLiteral("border-radius: %1px;").arg(px);
    };
    auto solid = [](const QColor& c) {
        return QStringLiteral("1px solid %1").arg(hex(c));
    };

    // Each text must occur somewhere in the rule's body; the order of properties and any further
    // ones are left free. The selector must be spelled as in the sheet, quotes included.
    struct Case {
        QString selector;
        QStringList mentions;
    };
    const Case cases[] = {
        {QStringLiteral("QWidget#topBar"),
         {QStringLiteral("background: ") + hex(p.background), QStringLiteral("border: none;"),
          QStringLiteral("border-bottom: ") + solid(p.line)}},
        {QStringLiteral("QLabel#topBarTitle"),
         {hex(p.text), QStringLiteral("font-size: 22px;"), QStringLiteral("font-weight: bold;")}},
        {QStringLiteral("QFrame[card=\"true\"]"), {hex(p.card), outline, QStringLiteral("margin: 0px;")}},
        {QStringLiteral("QDialog"), {hex(p.panel), outline}},
        {QStringLiteral("QMenu"), {hex(p.panel), outline}},
        {QStringLiteral("QFrame#messageBar"), {hex(p.panel), outline}},
        {QStringLiteral("QFrame#messageBar QLabel"), {hex(p.text)}},
        {QStringLiteral("*[muted=\"true\"]"), {hex(p.muted)}},
        {QStringLiteral("QPushButton[variant=\"filled\"]"), {hex(p.accent), white, radius(6)}},
        {QStringLiteral("QPushButton[variant=\"outlined\"]"), {hex(p.text), solid(p.lineBright), radius(6)}},
        {QStringLiteral("QPushButton[variant=\"text\"]"), {QStringLiteral("color: ") + hex(p.accent)}},
        {QStringLiteral("QPushButton[variant=\"destructive\"]"), {hex(p.red), white}},
        {QStringLiteral("QToolButton#fab"), {hex(p.accent), white}},
        {QStringLiteral("QPushButton[variant=\"fab\"]"), {hex(p.accent), white}},
        {QStringLiteral("QLineEdit"), {hex(p.background), solid(p.lineBright), radius(6)}},
        {QStringLiteral("QPlainTextEdit"), {hex(p.background), solid(p.lineBright), radius(6)}},
        {QStringLiteral("QLineEdit:focus"), {solid(p.accent)}},
        {QStringLiteral("QTextEdit:focus"), {solid(p.accent)}},
        {QStringLiteral("QFrame[divider=\"true\"]"), {hex(p.line), QStringLiteral("max-height: 1px;")}},
    };
    for (const Case& c : cases) {
        const QString body = ruleFor(sheet, c.selector);
        // Stops here when the rule is missing, otherwise every expected text would be reported as
        // lacking from an empty body.
        ASSERT_FALSE(body.isEmpty()) << c.selector.toStdString();
        for (const QString& text : c.mentions)
            EXPECT_TRUE(body.contains(text)) << c.selector.toStdString() << " lacks " << text.toStdString()
                                             << " in: " << body.toStdString();
    }

    // These four midnight colours differ from every pink one, so finding any of them in the sheet
    // means it was not built from the palette passed in.
    const AppPalette& midnight = palette("midnight");
    for (const QColor& old : {midnight.background, midnight.line, midnight.accent, midnight.text})
        EXPECT_FALSE(sheet.contains(hex(old))) << hex(old).toStdString();
    // Looks for a placeholder left unfilled, such as "{accent}". Real rule bodies don't match,
    // because only letters may stand between the braces here.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("\\{[a-zA-Z]+\\}")).match(sheet).hasMatch());
}

// Rounds to the nearest pixel, so a centre at (10.5, 3.2) reads pixel (11, 3).
QColor pixel(const QImage& image, QPointF at) {
    return image.pixelColor(at.toPoint());
}

// The image is filled first because a new QImage holds undefined pixels. It has the widget's size
// at one pixel per unit, so widget coordinates can be used directly as image coordinates.
QImage grab(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// The sheet has to be one Qt accepts and its selectors have to reach the widgets: drawn for real.
TEST_F(ThemeTest, AppliedThemePaintsTheComponents) {
    const AppPalette& p = palette("lavender");
    const Theme theme = buildTheme(p);
    qApp->setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);

    // Lives on the stack and owns the widgets created below: adding them to its layout makes them
    // its children, so they are deleted with it.
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* topBar = new QWidget;
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(40);
    auto* card = new QFrame;
    // Dynamic properties are set before the widget is first shown, because selectors like
    // [card="true"] are evaluated when the widget is polished; a later change would not restyle it
    // by itself.
    card->setProperty("card", true);
    card->setFixedHeight(40);
    auto* divider = new QFrame;
    divider->setProperty("divider", true);
    auto* filled = new QPushButton(QStringLiteral("Add"));
    filled->setProperty("variant", QStringLiteral("filled"));
    auto* destructive = new QPushButton(QStringLiteral("Delete"));
    destructive->setProperty("variant", QStringLiteral("destructive"));
    auto* input = new QLineEdit;
    // The casts give all list elements one type, without which the loop's braced list could not be
    // deduced.
    for (QWidget* w :
         {topBar, static_cast<QWidget*>(card), static_cast<QWidget*>(divider), static_cast<QWidget*>(filled),
          static_cast<QWidget*>(destructive), static_cast<QWidget*>(input)})
        layout->addWidget(w);
    page.resize(240, 320);
    page.show();
    // The layout must have placed the children before their sizes and positions are used to pick
    // pixels.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    QImage image = grab(page);
    // Captures the image by reference, so after the image is grabbed again further down the same
    // helper reads the new one.
    auto at = [&](QWidget* w, QPoint local) {
        return image.pixelColor(w->mapTo(&page, local));
    };
    // Lies inside the layout's 10 pixel margin, so it shows the page itself and none of its
    // children.
    EXPECT_EQ(hex(pixel(image, {2, 2})), hex(p.background));
    EXPECT_EQ(hex(at(topBar, {20, 10})), hex(p.background));
    // With the fixed height of 40 this is row 39, where the one pixel bottom border is drawn.
    EXPECT_EQ(hex(at(topBar, {20, topBar->height() - 1})), hex(p.line));
    EXPECT_EQ(hex(at(topBar, {20, 0})), hex(p.background)) << "the top bar has no top border";
    EXPECT_EQ(hex(at(card, {card->width() / 2, card->height() / 2})), hex(p.card));
    // Border samples are taken at the middle of an edge, away from the rounded corners where
    // colours blend.
    EXPECT_EQ(hex(at(card, {card->width() / 2, 0})), hex(p.line));
    EXPECT_EQ(divider->height(), 1);
    EXPECT_EQ(hex(at(divider, {divider->width() / 2, 0})), hex(p.line));
    // Four pixels from the left edge at mid-height keeps clear of the centred label, whose white
    // text would give another colour.
    EXPECT_EQ(hex(at(filled, {4, filled->height() / 2})), hex(p.accent));
    EXPECT_EQ(hex(at(destructive, {4, destructive->height() / 2})), hex(p.red));
    EXPECT_EQ(hex(at(input, {input->width() / 2, 0})), hex(p.lineBright));
    EXPECT_EQ(hex(at(input, {input->width() - 3, input->height() / 2})), hex(p.background));

    page.activateWindow();
    input->setFocus();
    // Focus arrives through the event loop and needs an active window, so the test waits for it
    // before grabbing the focused border.
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }));
    image = grab(page);
    EXPECT_EQ(hex(at(input, {input->width() / 2, 0})), hex(p.accent));

    // Never shown: rendering it is enough to have the sheet applied. At 120 by 80, (60, 40) is the
    // middle and (60, 0) the middle of the top border.
    QDialog dialog;
    dialog.resize(120, 80);
    const QImage dialogImage = grab(dialog);
    EXPECT_EQ(hex(pixel(dialogImage, {60, 40})), hex(p.panel));
    EXPECT_EQ(hex(pixel(dialogImage, {60, 0})), hex(p.line));
}

TEST_F(ThemeTest, ThemeChoiceNotifiesOnlyOnChange) {
    ThemeChoice& choice = themeChoice();
    // Every call must return the same object, or the spy below would watch one that other callers
    // don't change.
    EXPECT_EQ(&choice, &themeChoice());
    QSignalSpy spy(&choice, &ThemeChoice::changed);

    // The value is already "auto" when the test begins, so setting it again must stay silent.
    choice.setValue(QStringLiteral("auto"));
    EXPECT_EQ(spy.count(), 0);

    choice.setValue(QStringLiteral("pink"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("pink"));
    EXPECT_EQ(choice.value(), QStringLiteral("pink"));

    choice.setValue(QStringLiteral("pink"));
    EXPECT_EQ(spy.count(), 1);

    // Any key is kept as given; resolving it is the reader's business.
    choice.setValue(QStringLiteral("sepia"));
    choice.setValue(QStringLiteral("auto"));
    // One signal for "pink" and one each for "sepia" and "auto"; the repeated "pink" added none.
    // Entry 1 is therefore "sepia".
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("sepia"));
    EXPECT_EQ(choice.value(), QStringLiteral("auto"));
}

struct SwitchColours {
    QColor thumb;
    QColor track;
    QColor outline;
};

// All three colours come from a single grab. The track is sampled half its height in from the end,
// which is inside its rounding: for a track 40 wide and 20 high starting at 0, x is 10 when
// checked and 30 when not. The returned values must keep the order of the struct's fields.
SwitchColours switchColours(Switch& control) {
    const QImage image = grab(control);
    const QRectF track = control.trackRect();
    const QRectF thumb = control.thumbRect();
    // The end of the track away from the thumb, and the middle of the track's top edge.
    const qreal capX =
        control.isChecked() ? track.left() + track.height() / 2 : track.right() - track.height() / 2;
    return {pixel(image, thumb.center()), pixel(image, {capX, track.center().y()}),
            pixel(image, {track.center().x(), track.top()})};
}

TEST_F(ThemeTest, SwitchPaintsFromTheCurrentPalette) {
    Switch control;
    // The switch is in no layout and is never shown here, so it needs a size before it can be
    // rendered.
    control.resize(control.sizeHint());
    const QColor white(Qt::white);
    for (const char* key : {"dark", "pink", "midnight"}) {
        SCOPED_TRACE(key);
        const AppPalette& p = palette(key);
        // Changing the palette alone, with no signal to the switch: it reads the colours as it paints.
        Palette::setCurrent(p);

        control.setChecked(true);
        // Grabbed straight after the state change with no event loop in between, so the new state
        // must be painted in full at once.
        SwitchColours on = switchColours(control);
        EXPECT_EQ(hex(on.thumb), hex(white));
        EXPECT_EQ(hex(on.track), hex(p.accent));
        EXPECT_EQ(hex(on.outline), hex(p.lineBright));

        control.setChecked(false);
        SwitchColours off = switchColours(control);
        // Off, the thumb and track change to muted and line, while the outline keeps lineBright in
        // both states.
        EXPECT_EQ(hex(off.thumb), hex(p.muted));
        EXPECT_EQ(hex(off.track), hex(p.line));
        EXPECT_EQ(hex(off.outline), hex(p.lineBright));
    }
}

TEST_F(ThemeTest, SwitchTogglesLikeACheckableButton) {
    Switch control;
    control.setAccessibleName(QStringLiteral("Lock with Touch ID"));
    control.resize(control.sizeHint());
    const QSize hint = control.sizeHint();
    EXPECT_GT(hint.width(), hint.height());
    EXPECT_GE(hint.height(), 20);
    EXPECT_TRUE(control.isCheckable());
    EXPECT_FALSE(control.isChecked());
    // Tests one bit, so a policy that also accepts focus by click passes.
    EXPECT_NE(control.focusPolicy() & Qt::TabFocus, 0);

    QSignalSpy toggled(&control, &Switch::toggled);
    QTest::keyClick(&control, Qt::Key_Space);
    EXPECT_TRUE(control.isChecked());
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.rect().center());
    EXPECT_FALSE(control.isChecked());
    // Just beside the track still counts as the switch.
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_TRUE(control.isChecked());
    // Space turned it on, the first click off and the second on again, one signal each. The switch
    // is left checked, which the accessibility state and the thumb position below depend on.
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled.at(0).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(1).at(0).toBool(), false);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Lock with Touch ID"));
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_TRUE(accessible->state().checked);

    // The thumb moves to the other end of the track.
    const QRectF track = control.trackRect();
    // Only the side of the centre is compared, so the test holds for any track size or thumb
    // margin as long as the thumb stays within the track.
    EXPECT_GT(control.thumbRect().center().x(), track.center().x());
    control.setChecked(false);
    EXPECT_LT(control.thumbRect().center().x(), track.center().x());
    EXPECT_TRUE(track.contains(control.thumbRect()));
}

} // namespace
} // namespace veltrin
