#pragma once

#include <QString>

class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace veltrin {

// Adds a text field with its label above it, the one field style of the app's dialogs: the label
// (12 pixels, medium, muted) is the field's buddy, so its mnemonic and a click reach the field, and it is
// the field's accessible name.
QLineEdit* addLabelledField(QVBoxLayout* column, QWidget* parent, const QString& caption,
                            const QString& text = {}, const char* objectName = nullptr);

} // namespace veltrin
