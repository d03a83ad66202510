#include "DialogBuilder.h"

#include "AnsiText.h"
#include "Icons.h"
#include "QtFont.h"
#include "QtHandles.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <cstdlib>

namespace framework::qt {

namespace {

// Narrower than this a text is no longer worth reading; it is cut instead.
constexpr int minStretch = 70;
// QLineEdit keeps this much room on either side of its text.
constexpr int lineEditMargin = 2;

constexpr const char* fullTextProperty = "pirvFullText";

QString firstLine(const QString& text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    return text.left(end);
}

int textRoom(const QWidget* control)
{
    QStyle* style = control->style();
    if (auto* radio = qobject_cast<const QRadioButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width();
    }
    if (auto* button = qobject_cast<const QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        QMargins margins = edit->textMargins();
        return contents.width() - margins.left() - margins.right() - 2 * lineEditMargin;
    }
    return control->contentsRect().width();
}

QWidget* createButton(const ControlTemplate& item, QWidget* parent)
{
    if (IsAutoRadioButton(item)) {
        auto* radio = new QRadioButton(FromAnsi(item.text), parent);
        // Marks set from code touch one button only; the dialog clears the group
        // itself when the operator clicks.
        radio->setAutoExclusive(false);
        return radio;
    }
    auto* button = new QPushButton(FromAnsi(item.text), parent);
    button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    return button;
}

QWidget* createEdit(const ControlTemplate& item, QWidget* parent)
{
    // ES_MULTILINE without ES_WANTRETURN leaves Enter to the dialog, as a
    // single-line edit does; none of the templates' edits wants line breaks.
    auto* edit = new QLineEdit(FromAnsi(item.text), parent);
    Qt::Alignment horizontal = (item.style & ES_CENTER) != 0  ? Qt::AlignHCenter
                               : (item.style & ES_RIGHT) != 0 ? Qt::AlignRight
                                                              : Qt::AlignLeft;
    edit->setAlignment(horizontal | Qt::AlignVCenter);
    edit->setReadOnly((item.style & ES_READONLY) != 0);
    edit->setFrame((item.style & WS_BORDER) != 0);
    return edit;
}

QWidget* createStatic(const ControlTemplate& item, QWidget* parent)
{
    auto* label = new QLabel(parent);
    if ((item.style & SS_TYPEMASK) == SS_ICON) {
        // "#128" names the icon resource by number.
        const char* name = item.text != nullptr ? item.text : "";
        HICON icon = name[0] == '#' ? LoadIconResource(std::atoi(name + 1)) : nullptr;
        if (icon != nullptr) label->setPixmap(Icon(icon)->pixmap(QSize(32, 32), 1.0));
        return label;
    }
    label->setTextFormat(Qt::PlainText);
    label->setText(FromAnsi(item.text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

void FitText(QWidget* control)
{
    const QWidget* parent = control->parentWidget();
    QFont font = parent != nullptr ? parent->font() : control->font();
    QString text = ControlText(control);
    text.remove('&');
    int room = textRoom(control);
    int stretch = 100;
    while (stretch > minStretch && room > 0 && QFontMetrics(font).horizontalAdvance(text) > room) {
        stretch -= 2;
        font.setStretch(stretch);
    }
    control->setFont(font);
}

bool IsAutoRadioButton(const ControlTemplate& item)
{
    return item.kind == ControlKind::Button && (item.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
}

QWidget* CreateControl(const ControlTemplate& item, QWidget* parent, DialogBaseUnits units)
{
    QWidget* control = item.kind == ControlKind::Button ? createButton(item, parent)
                       : item.kind == ControlKind::Edit ? createEdit(item, parent)
                                                        : createStatic(item, parent);
    QRect rect = ToQRect(DialogUnitsToPixels(item.x, item.y, item.w, item.h, units));
    // An icon static takes the size of its icon, whatever the template says.
    if (item.kind == ControlKind::Static && (item.style & SS_TYPEMASK) == SS_ICON) rect.setSize(QSize(32, 32));
    control->setGeometry(rect);
    if ((item.style & WS_TABSTOP) != 0) control->setFocusPolicy(Qt::StrongFocus);
    else if (item.kind == ControlKind::Static) control->setFocusPolicy(Qt::NoFocus);
    else control->setFocusPolicy(Qt::ClickFocus);
    control->setEnabled((item.style & WS_DISABLED) == 0);
    control->setVisible((item.style & WS_VISIBLE) != 0);
    // This machine's faces differ a little from those the template was laid out
    // with: a text wider than its control is drawn narrower rather than cut.
    // Read-only edits are fitted again for every text the program puts in them;
    // an edit the operator types into scrolls instead.
    FitText(control);
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr && edit->isReadOnly()) {
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { FitText(edit); });
    }
    return control;
}

QString ControlText(const QWidget* control)
{
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
        QString full = edit->property(fullTextProperty).toString();
        return !full.isEmpty() && firstLine(full) == edit->text() ? full : edit->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    return control != nullptr ? control->windowTitle() : QString();
}

void SetControlText(QWidget* control, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // One line shows, as in a multiline edit one line tall; the whole text
        // stays for reading back.
        QString shown = firstLine(text);
        QString full = shown.size() < text.size() ? text : QString();
        // The same text again would only cost a repaint: polling rewrites the
        // edits every second, mostly with what they show already.
        if (edit->text() == shown && edit->property(fullTextProperty).toString() == full) return;
        edit->setProperty(fullTextProperty, full);
        edit->setText(shown);
        // The start of a text longer than the edit stays in view, as in the classic edit.
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (control != nullptr) {
        control->setWindowTitle(text);
    }
}

}  // namespace framework::qt
