#pragma once

#include <QAccessible>

class QAbstractButton;
class QLabel;
class QString;

namespace veltrin {

// Screen readers act on our own checkable buttons (theme swatches, switches) through their accessible
// actions. Qt's own interface toggles the checked state directly, which bypasses what the button's click
// means here (a swatch asks for its theme, the lock switch asks for the password first). Buttons marked
// with this get an interface whose press and toggle actions are a click, shown with the given role;
// `selected` also reports the checked state as selected (one choice among several).
void makeClickAccessible(QAbstractButton* button, QAccessible::Role role, bool selected = false);

// Shows an error under a form as an alert, which screen readers read out as it appears, each time it is
// set, even to the same text.
void showAlert(QLabel* label, const QString& text);

} // namespace veltrin
