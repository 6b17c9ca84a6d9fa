#include "myspinbox.h"

#include <QLineEdit>

#include <algorithm>

namespace {
bool isDigitRun(const QString &text)
{
    return !text.isEmpty() && text.size() <= MySpinBox::MaxTypedDigits
           && std::all_of(text.cbegin(), text.cend(), [](QChar ch) {
                  return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
              });
}
} // namespace

MySpinBox::MySpinBox(QSpinBox *model) : QSpinBox(model->parentWidget())
{
    setGeometry(model->geometry());
    setFocusPolicy(model->focusPolicy());
    setButtonSymbols(model->buttonSymbols());
    setMaximum(model->maximum());
    setMinimum(model->minimum());
    setValue(model->value());
    connect(lineEdit(), &QLineEdit::textChanged, this, &MySpinBox::changed);
}

MySpinBox::~MySpinBox() = default;

void MySpinBox::changed(const QString &text)
{
    emit valueChanged(text);
}

// The plain spin box refuses a digit that takes the number past its maximum, so the text
// signal would never carry it and the receiver could not react to it. Such digits stay in
// the entry as an unfinished number; the box's value keeps to its range.
QValidator::State MySpinBox::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state == QValidator::Invalid && isDigitRun(input))
        return QValidator::Intermediate;
    return state;
}

// When the entry is taken over (Enter, leaving the box), a number out of range gives way
// to the value the box holds.
void MySpinBox::fixup(QString &input) const
{
    QSpinBox::fixup(input);
    if (isDigitRun(input)) {
        bool ok = false;
        const int number = input.toInt(&ok);
        if (!ok || number < minimum() || number > maximum())
            input = textFromValue(value());
    }
}
