#ifndef MYSPINBOX_H
#define MYSPINBOX_H

#include <QSpinBox>

// A spin box that reports every change of its entry text at once, also partly typed or
// out-of-range numbers, not only values it has taken over. Built as a copy of a model
// spin box whose place it takes.
class MySpinBox : public QSpinBox
{
    Q_OBJECT

public:
    // Longest run of digits the entry takes; an int holds any number this long.
    static constexpr int MaxTypedDigits = 9;

    explicit MySpinBox(QSpinBox *model);
    ~MySpinBox() override;

signals:
    void valueChanged(const QString &text);

public slots:
    void changed(const QString &text);

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

#endif
