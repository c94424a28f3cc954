/*
 * Builds the phone's dialogs from rule structs: the widgets lay out fields and buttons, and the
 * callbacks in the rules decide what a press means and often whether the dialog closes. The Run
 * methods are modal; they block in exec() and delete their dialog afterwards. The check and Sign
 * Mail windows are modeless: their Show methods return at once, each window deletes itself on
 * closing, and answers come back later through callbacks. Showing one of these first closes its
 * predecessor, so members such as check_ and signMail_ follow the newest window.
 */
#include "qt/qt_dialogs.h"

#include <algorithm>

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTimer>

namespace qt {
namespace {

// Row height in the contact lists, in pixels. It leaves three pixels below the 12-pixel picture
// from StatusIcon.
constexpr int kLineHeight = 15;

// Dialog units to pixels: a quarter of the font's average character width across, an eighth of
// its height down.
class Units {
 public:
  // Reads the dialog's font as it is now, so the font must be set before a Units is made; a later
  // change of font would not reach rectangles already computed.
  explicit Units(const QWidget& dialog) {
    const QFontMetrics metrics(dialog.font());
    x_ = metrics.averageCharWidth();
    y_ = metrics.height();
  }
  // Multiplies before dividing, so that only the final fraction is cut off. With an average
  // character 6 wide and 13 high, 92 by 83 units become 92*6/4 = 138 by 83*13/8 = 134 pixels.
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(x * x_ / 4, y * y_ / 8, width * x_ / 4, height * y_ / 8);
  }
  QSize Size(int width, int height) const { return QSize(width * x_ / 4, height * y_ / 8); }

 private:
  int x_ = 6;
  int y_ = 13;
};

// The caller must delete the dialog after exec(). Deletion on close is switched off so that this
// stays the single delete. Without closeBox the title bar asks for no close button, but Escape
// still rejects the dialog.
QDialog* MakeDialog(QWidget* owner, const char* caption, int width, int height, bool closeBox) {
  auto* dialog = new QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | (closeBox ? Qt::WindowCloseButtonHint : Qt::WindowType(0)));
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setWindowTitle(caption);
  QFont font("MS Shell Dlg");
  font.setPointSize(8);
  dialog->setFont(font);
  // Comes after setFont, because Units measures the font that the dialog has at this moment.
  dialog->setFixedSize(Units(*dialog).Size(width, height));
  return dialog;
}

QPushButton* Button(QDialog* dialog, const Units& u, const char* text, int x, int y, int w, int h, bool isDefault = false) {
  auto* button = new QPushButton(text, dialog);
  button->setGeometry(u.Rect(x, y, w, h));
  button->setDefault(isDefault);
  // Qt makes push buttons in a dialog auto-default, so a focused one would take over the Enter
  // key. Tying this to isDefault keeps Enter on the one button meant for it.
  button->setAutoDefault(isDefault);
  return button;
}

QLineEdit* Edit(QDialog* dialog, const Units& u, int x, int y, int w, int h) {
  auto* edit = new QLineEdit(dialog);
  edit->setGeometry(u.Rect(x, y, w, h));
  return edit;
}

// Contacts lines: the status picture at the top-left corner, the text 15 pixels right, black or
// light blue when selected.
class ContactDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The item's UserRole holds either a status for StatusIcon or kHeadingLine. A heading is drawn
  // bold on a tinted bar and returns before any status picture. The base class is not called, so a
  // selected line shows its state by text colour alone and keeps the white background.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->fillRect(option.rect, Qt::white);
    if (index.data(Qt::UserRole).toInt() == ui::kHeadingLine) {
      // The view paints its lines with the same painter. Without save and restore the bold font
      // would carry over into the lines drawn after the heading.
      painter->save();
      QFont bold = option.font;
      bold.setBold(true);
      painter->setFont(bold);
      painter->fillRect(option.rect, QColor(232, 232, 240));
      painter->setPen(QColor(40, 40, 90));
      painter->drawText(option.rect.adjusted(3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
      painter->restore();
      return;
    }
    painter->drawImage(option.rect.topLeft(), StatusIcon(index.data(Qt::UserRole).toInt()));
    painter->setPen((option.state & QStyle::State_Selected) ? QColor(128, 128, 255) : QColor(0, 0, 0));
    painter->drawText(option.rect.adjusted(15, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
  }
  // The width comes from the base class and the height is fixed, so the system font cannot stretch
  // the rows.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kLineHeight);
  }
};

}  // namespace

// Status 1 is green, 2 is orange and any other value is grey, so an unknown status still gets a
// picture. The circle runs from 1.5 to 10.5, which leaves room within the 12 pixels for its
// one-pixel outline.
QImage StatusIcon(int status) {
  QImage icon(12, 12, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(status == 1 ? QColor(40, 180, 70) : status == 2 ? QColor(230, 150, 30) : QColor(170, 170, 170));
  p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
  return icon;
}

// Sign is the default button, so Enter in the number field presses it. The [=] slots copy what the
// rules reference refers to, so each slot holds its own copy of the rules.
void QtDialogWindows::RunDial(const ui::DialDialogRules& rules) {
  QDialog* dialog = MakeDialog(owner_, "IP Address", 92, 83, false);
  const Units u(*dialog);
  QLineEdit* number = Edit(dialog, u, 7, 7, 78, 14);
  number->setMaxLength(79);
  QPushButton* sign = Button(dialog, u, "Sign", 7, 22, 78, 14, true);
  Button(dialog, u, "VRS", 7, 38, 36, 14);  // the VRS button has no function
  QPushButton* cancel = Button(dialog, u, "Cancel", 7, 53, 78, 14);
  QPushButton* contacts = Button(dialog, u, "Contacts", 49, 38, 36, 14);
  QObject::connect(sign, &QPushButton::clicked, dialog, [=] {
    const std::string typed = number->text().toStdString();
    // The dialog is gone before "Sign" shows its answers.
    if (!typed.empty()) dialog->hide();
    // An empty number reaches the rule as well, with the dialog still visible; refusing it is the
    // rule's decision.
    if (rules.sign(typed)) {
      dialog->accept();
    } else {
      dialog->show();
    }
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(contacts, &QPushButton::clicked, dialog, [=] {
    // A true result ends the dial dialog too. On false it stays open with the typed number kept.
    if (rules.contacts()) dialog->accept();
  });
  dialog->exec();
  // The dialog is a child of owner_, so without this delete each run would leave one more hidden
  // dialog behind until the owner is destroyed.
  delete dialog;
}

// Chooses between two dialogs: rules with a reach part get the larger one with search and editing,
// the others this fixed list. Lines are passed to the rules by row number, which equals the index
// in rules.lines because the list is filled in that order and not changed afterwards.
void QtDialogWindows::RunContacts(const ui::ContactsDialogRules& rules) {
  if (rules.reach) {
    RunReachContacts(rules);
    return;
  }
  QDialog* dialog = MakeDialog(owner_, "Contacts", 182, 98, false);
  const Units u(*dialog);
  auto* list = new QListWidget(dialog);
  list->setGeometry(10, 10, 250, 82);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setUniformItemSizes(true);
  list->setItemDelegate(new ContactDelegate(list));
  for (const auto& [text, status] : rules.lines) {
    auto* item = new QListWidgetItem(QString::fromStdString(text), list);
    item->setData(Qt::UserRole, status);
  }
  if (list->count() > 0) list->setCurrentRow(0);
  // Qt keeps the current row and the selection apart: Ctrl-click can deselect a line that remains
  // current. Such a line counts as no choice, so the rules must be ready for nullopt, as they must
  // for an empty list.
  auto selected = [list]() -> std::optional<int> {
    const int row = list->currentRow();
    return row >= 0 && list->currentItem() != nullptr && list->currentItem()->isSelected() ? std::optional<int>(row)
                                                                                          : std::nullopt;
  };
  QPushButton* sign = Button(dialog, u, "Sign", 7, 60, 168, 14, true);
  QPushButton* view = Button(dialog, u, "View", 7, 77, 80, 14);
  QPushButton* cancel = Button(dialog, u, "Cancel", 95, 77, 80, 14);
  QObject::connect(sign, &QPushButton::clicked, dialog, [=] {
    if (rules.sign(selected())) dialog->accept();
  });
  QObject::connect(view, &QPushButton::clicked, dialog, [=] { rules.view(selected()); });
  // Escape and the close box reject the dialog as Cancel does, and must forget the choice as it
  // does: the rule runs once for whichever way the dialog was rejected.
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(dialog, &QDialog::rejected, dialog, [=] { rules.cancel(); });
  dialog->exec();
  delete dialog;
}

namespace {

// Puts the lines into the list when they differ from what it shows, keeping the current row.
void ShowLines(QListWidget* list, const std::vector<std::pair<std::string, int>>& lines) {
  // The counts are compared first, which keeps the index into lines in range, and the loop stops
  // at the first difference. Leaving an equal list alone matters because a timer calls this
  // repeatedly, and a rebuild would disturb scrolling and selection.
  bool same = list->count() == static_cast<int>(lines.size());
  for (int i = 0; same && i < list->count(); ++i) {
    const QListWidgetItem* item = list->item(i);
    same = item->text().toStdString() == lines[static_cast<size_t>(i)].first &&
           item->data(Qt::UserRole).toInt() == lines[static_cast<size_t>(i)].second;
  }
  if (same) return;
  const int row = list->currentRow();
  // Row and selection must be read before clear(), which loses both.
  const bool wasSelected = list->currentItem() != nullptr && list->currentItem()->isSelected();
  list->clear();
  for (const auto& [text, status] : lines) {
    auto* item = new QListWidgetItem(QString::fromStdString(text), list);
    item->setData(Qt::UserRole, status);
    // A heading can be current but not selected, so the dialog's selected() returns nullopt for it
    // and no rule receives a heading's row.
    if (status == ui::kHeadingLine) item->setFlags(Qt::ItemIsEnabled);
  }
  // The row is restored by number. If row 3 was current and only 3 lines remain (0 to 2), no row
  // is current afterwards. NoUpdate makes the row current without selecting a line that was not
  // selected before.
  if (row >= 0 && row < list->count()) {
    list->setCurrentRow(row, wasSelected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
  }
}

// Asks for a contact's name and note; false when the person cancelled.
bool AskContactFields(QWidget* owner, ui::EditableContact& contact) {
  // The dialog lives on the stack and takes its child widgets with it on every return. The contact
  // is written only after OK, so a cancelled edit leaves it unchanged.
  QDialog dialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog.setWindowTitle("Edit Contact");
  dialog.setFixedSize(360, 130);
  auto* nameLabel = new QLabel("Name", &dialog);
  nameLabel->setGeometry(10, 12, 60, 22);
  auto* name = new QLineEdit(QString::fromStdString(contact.name), &dialog);
  name->setGeometry(70, 10, 280, 24);
  // Qt counts UTF-16 units here, while toStdString gives UTF-8, so the resulting string can hold
  // more than 31 bytes.
  name->setMaxLength(31);
  auto* noteLabel = new QLabel("Note", &dialog);
  noteLabel->setGeometry(10, 48, 60, 22);
  auto* note = new QLineEdit(QString::fromStdString(contact.note), &dialog);
  note->setGeometry(70, 46, 280, 24);
  note->setMaxLength(100);
  auto* ok = new QPushButton("OK", &dialog);
  ok->setGeometry(150, 90, 95, 28);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", &dialog);
  cancel->setGeometry(255, 90, 95, 28);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return false;
  contact.name = name->text().toStdString();
  contact.note = note->text().toStdString();
  return true;
}

}  // namespace

// Works on a list that may change while it is open. Buttons hand the selected line to a rule and
// then refresh at once; a timer picks up changes that come without a press, such as search
// results. All of it runs inside exec(), so rules need only outlive this call.
void QtDialogWindows::RunReachContacts(const ui::ContactsDialogRules& rules) {
  const ui::ReachRules& reach = *rules.reach;
  auto* dialog = new QDialog(owner_, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog->setWindowTitle("Contacts");
  dialog->setFixedSize(480, 460);
  auto* searchLabel = new QLabel("Find people by name or number:", dialog);
  searchLabel->setGeometry(10, 8, 300, 20);
  auto* search = new QLineEdit(dialog);
  search->setGeometry(10, 30, 370, 26);
  search->setMaxLength(31);
  search->setPlaceholderText("two letters or more");
  auto* find = new QPushButton("&Find", dialog);
  find->setGeometry(388, 29, 82, 28);
  auto* list = new QListWidget(dialog);
  list->setGeometry(10, 64, 460, 320);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setUniformItemSizes(true);
  list->setItemDelegate(new ContactDelegate(list));
  ShowLines(list, rules.lines);
  auto selected = [list]() -> std::optional<int> {
    const int row = list->currentRow();
    return row >= 0 && list->currentItem() != nullptr && list->currentItem()->isSelected() ? std::optional<int>(row)
                                                                                          : std::nullopt;
  };
  // Takes its own copy of the lines rule and asks it for the whole list each time; ShowLines
  // decides whether anything has to be redrawn.
  auto refresh = [list, lines = reach.lines] { ShowLines(list, lines()); };
  struct Labelled {
    const char* text;
    int x;
  };
  // The order matters: the connections below address the buttons by position, 0 for Call up to 5
  // for Cancel. Buttons are 72 wide at steps of 78; the last is 70 wide, so it ends at 470, level
  // with the list's right edge.
  const Labelled labels[] = {{"&Call", 10}, {"&View", 88}, {"&Add", 166}, {"&Edit", 244}, {"&Remove", 322}, {"Cancel", 400}};
  std::vector<QPushButton*> buttons;
  for (const Labelled& l : labels) {
    auto* button = new QPushButton(l.text, dialog);
    button->setGeometry(l.x, 396, l.x == 400 ? 70 : 72, 30);
    button->setAutoDefault(false);
    buttons.push_back(button);
  }
  // With no auto-default button in the dialog, Enter in the search field starts a search and does
  // not press a button as well.
  find->setAutoDefault(false);
  auto* hint = new QLabel("Double-click a line to call.", dialog);
  hint->setGeometry(10, 432, 460, 20);
  // Shared by the Call button and by activating a line. The dialog closes only if the rule returns
  // true; otherwise the list stays open for another choice.
  const auto sign = [=] {
    if (rules.sign(selected())) dialog->accept();
  };
  QObject::connect(buttons[0], &QPushButton::clicked, dialog, sign);
  QObject::connect(list, &QListWidget::itemActivated, dialog, sign);
  QObject::connect(buttons[1], &QPushButton::clicked, dialog, [=] { rules.view(selected()); });
  QObject::connect(buttons[2], &QPushButton::clicked, dialog, [=] {
    // Both the selected line and the search text are passed, so the rule can add from either one.
    reach.add(selected(), search->text().toStdString());
    refresh();
  });
  QObject::connect(buttons[3], &QPushButton::clicked, dialog, [=] {
    // No value means that the line cannot be edited, and nothing is asked. The change is stored by
    // key and not by row, because the timer keeps running while AskContactFields is open and the
    // rows may have moved by the time OK is pressed.
    std::optional<ui::EditableContact> contact = reach.editable(selected());
    if (contact && AskContactFields(dialog, *contact)) reach.edit(contact->key, contact->name, contact->note);
    refresh();
  });
  QObject::connect(buttons[4], &QPushButton::clicked, dialog, [=] {
    reach.remove(selected());
    refresh();
  });
  QObject::connect(buttons[5], &QPushButton::clicked, dialog, &QDialog::reject);
  // textEdited reports typing but not text set by the program. The rule runs on each change
  // without a refresh; what it finds shows at the next timer tick.
  QObject::connect(search, &QLineEdit::textEdited, dialog, [=](const QString& text) { reach.searchTyped(text.toStdString()); });
  const auto searchNow = [=] {
    reach.searchNow(search->text().toStdString());
    refresh();
  };
  QObject::connect(search, &QLineEdit::returnPressed, dialog, searchNow);
  QObject::connect(find, &QPushButton::clicked, dialog, searchNow);
  auto* timer = new QTimer(dialog);
  QObject::connect(timer, &QTimer::timeout, dialog, refresh);
  // Polls four times a second. The timer is a child of the dialog and also fires inside the nested
  // loop of AskContactFields.
  timer->start(250);
  QObject::connect(dialog, &QDialog::rejected, dialog, [=] { rules.cancel(); });
  search->setFocus();
  dialog->exec();
  // Once the loop has ended, the timer is stopped so that no refresh runs while closed() does its
  // work. closed() is called after acceptance and rejection alike, and after a rejection it
  // follows rules.cancel().
  timer->stop();
  if (reach.closed) reach.closed();
  delete dialog;
}

// Both values travel as text in each direction. They reach rules.ok only when OK is pressed;
// Cancel, Escape and the close box call no rule.
void QtDialogWindows::RunSettings(const ui::SettingsDialogRules& rules) {
  QDialog* dialog = MakeDialog(owner_, "Settings", 118, 67, true);
  const Units u(*dialog);
  // One validator serves both fields and belongs to the dialog. The pattern also matches an empty
  // field and sets no upper limit, so rules.ok must cope with an empty string and with a long run
  // of digits.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), dialog);
  auto* bitRateLabel = new QLabel("Bit Rate (kbps)", dialog);
  bitRateLabel->setGeometry(u.Rect(7, 7, 61, 12));
  bitRateLabel->setAlignment(Qt::AlignCenter);
  QLineEdit* bitRate = Edit(dialog, u, 72, 7, 31, 14);
  bitRate->setValidator(digits);
  bitRate->setText(QString::fromStdString(rules.bitRate));
  auto* gopLabel = new QLabel("Max GOP Size", dialog);
  gopLabel->setGeometry(u.Rect(7, 26, 62, 11));
  gopLabel->setAlignment(Qt::AlignCenter);
  QLineEdit* maxGop = Edit(dialog, u, 71, 25, 31, 14);
  maxGop->setValidator(digits);
  maxGop->setText(QString::fromStdString(rules.maxGop));
  QPushButton* ok = Button(dialog, u, "OK", 7, 46, 50, 14, true);
  QPushButton* cancel = Button(dialog, u, "Cancel", 61, 46, 50, 14);
  QObject::connect(ok, &QPushButton::clicked, dialog, [=] {
    rules.ok(bitRate->text().toStdString(), maxGop->text().toStdString());
    dialog->accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  dialog->exec();
  delete dialog;
}

// The name goes to rules.ok as typed, an empty one included, and before the dialog closes. Leaving
// in any other way calls no rule.
void QtDialogWindows::RunUserName(const ui::UserNameDialogRules& rules) {
  QDialog* dialog = MakeDialog(owner_, "User Name", 117, 46, true);
  const Units u(*dialog);
  QLineEdit* name = Edit(dialog, u, 7, 7, 103, 14);
  name->setMaxLength(99);
  name->setText(QString::fromStdString(rules.name));
  QPushButton* ok = Button(dialog, u, "OK", 7, 25, 50, 14, true);
  QPushButton* cancel = Button(dialog, u, "Cancel", 60, 25, 50, 14);
  QObject::connect(ok, &QPushButton::clicked, dialog, [=] {
    rules.ok(name->text().toStdString());
    dialog->accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  dialog->exec();
  delete dialog;
}

namespace {

constexpr int kCheckPictureSize = 132;

QColor CheckColour(int colour) {
  static const QColor colours[] = {QColor(220, 30, 30), QColor(245, 140, 0), QColor(245, 215, 0), QColor(30, 160, 60),
                                   QColor(30, 90, 220), QColor(140, 50, 180), QColor(130, 80, 40), QColor(20, 20, 20)};
  // The mask keeps any number within the eight entries: 9 gives entry 1, orange. The order of the
  // table is fixed by its use, since two phones must draw the same colour for the same number.
  return colours[colour & 7];
}

// Places points*2 corners around the centre, alternating between the full radius and the inner
// share of it. Angles start at -90 degrees, which is the top because y grows downwards. A
// five-pointed star in a 112-pixel square has corners 36 degrees apart, at radii 56 and 0.42*56 =
// 23.5. Only the width is used, so the rectangle should be square.
QPolygonF StarPolygon(const QRectF& r, int points, double inner) {
  QPolygonF polygon;
  const QPointF centre = r.center();
  for (int i = 0; i < points * 2; ++i) {
    const double angle = -M_PI / 2 + i * M_PI / points;
    const double radius = (i % 2 == 0 ? 1.0 : inner) * r.width() / 2;
    polygon << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
  }
  return polygon;
}

// The check's pictures side by side, each with its words beneath, large enough to sign across a call.
class CheckPictures final : public QWidget {
 public:
  // Each picture gets 16 pixels of width beyond its own size, and 48 pixels of height go to
  // margins and words. Five pictures need 5*148 = 740 by 180, and ShowCheck sizes its window from
  // this minimum.
  CheckPictures(std::vector<ui::CheckPicture> pictures, QWidget* parent) : QWidget(parent), pictures_(std::move(pictures)) {
    setMinimumSize(static_cast<int>(pictures_.size()) * (kCheckPictureSize + 16), kCheckPictureSize + 48);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(250, 250, 245));
    QFont font = painter.font();
    font.setPointSize(14);
    font.setBold(true);
    painter.setFont(font);
    // max() avoids a division by zero when there are no pictures. At 740 pixels with five pictures
    // a cell is 148 wide, so the second picture starts at 148 + 8 = 156.
    const int cell = width() / std::max<int>(1, static_cast<int>(pictures_.size()));
    for (size_t i = 0; i < pictures_.size(); ++i) {
      const int x = static_cast<int>(i) * cell;
      const QRect picture(x + (cell - kCheckPictureSize) / 2, 8, kCheckPictureSize, kCheckPictureSize);
      DrawCheckPicture(painter, picture, pictures_[i].colour, pictures_[i].shape);
      painter.setPen(Qt::black);
      painter.drawText(QRect(x, kCheckPictureSize + 12, cell, 32), Qt::AlignCenter,
                       QString::fromStdString(pictures_[i].words));
    }
  }

 private:
  std::vector<ui::CheckPicture> pictures_;
};

}  // namespace

// Both numbers wrap at eight, so any value draws something. The shapes are sized as fractions of
// the rectangle, inset by 10 pixels, and therefore scale with it. The painter's pen and brush stay
// changed on return; a caller that goes on drawing must set its own.
void DrawCheckPicture(QPainter& painter, const QRect& rect, int colour, int shape) {
  const QRectF r = QRectF(rect).adjusted(10, 10, -10, -10);
  painter.setPen(QPen(Qt::black, 2));
  painter.setBrush(CheckColour(colour));
  const double w = r.width(), h = r.height();
  switch (shape & 7) {
    case 0: painter.drawEllipse(r); break;
    case 1: painter.drawRect(r.adjusted(w * 0.08, h * 0.08, -w * 0.08, -h * 0.08)); break;
    case 2: painter.drawPolygon(QPolygonF({QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()})); break;
    case 3: painter.drawPolygon(StarPolygon(r, 5, 0.42)); break;
    case 4: {
      QPainterPath heart;
      // Starts at the bottom tip, curves up the left side to the notch a quarter of the way down,
      // then mirrors that path back. Control points outside the rectangle only pull the curve.
      heart.moveTo(r.center().x(), r.bottom());
      heart.cubicTo(r.left() - w * 0.1, r.top() + h * 0.55, r.left() + w * 0.1, r.top() - h * 0.1, r.center().x(),
                    r.top() + h * 0.25);
      heart.cubicTo(r.right() - w * 0.1, r.top() - h * 0.1, r.right() + w * 0.1, r.top() + h * 0.55, r.center().x(),
                    r.bottom());
      painter.drawPath(heart);
      break;
    }
    case 5: {
      QPainterPath moon;
      moon.addEllipse(r);
      QPainterPath bite;
      // Cutting away the same circle, moved right by 35% and up by 10%, leaves a crescent open to
      // the right.
      bite.addEllipse(r.translated(w * 0.35, -h * 0.1));
      painter.drawPath(moon.subtracted(bite));
      break;
    }
    case 6: {
      QPainterPath cross;
      cross.addRect(r.adjusted(w * 0.35, 0, -w * 0.35, 0));
      cross.addRect(r.adjusted(0, h * 0.35, 0, -h * 0.35));
      // simplified() merges the two bars into one outline. Drawn as they are, their edges would
      // show inside the cross, and the path's odd-even fill would leave the middle empty.
      painter.drawPath(cross.simplified());
      break;
    }
    // After the mask only 7 gets here: a diamond through the middles of the four sides.
    default:
      painter.drawPolygon(QPolygonF({QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                     QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())}));
      break;
  }
}

// Where a window beside the main window goes: below it, or above it when the screen ends first.
QPoint BesideMainWindow(const QWidget* owner, const QWidget* window) {
  // The owner must not be null; both callers test for it. With the main window's bottom at 900 and
  // a screen ending at 1079, a window 290 high would reach 908 + 290 = 1198, so it goes 298 pixels
  // above the main window's top instead. If no screen is known it stays below.
  const QRect main = owner->frameGeometry();
  QPoint at = main.bottomLeft() + QPoint(0, 8);
  if (const QScreen* screen = owner->screen();
      screen != nullptr && at.y() + window->height() > screen->availableGeometry().bottom()) {
    at = main.topLeft() - QPoint(0, window->height() + 8);
  }
  return at;
}

// Returns while the window is still open. The person's verdict arrives through rules.compared,
// from one of the two buttons; closing the window in another way reports nothing.
void QtDialogWindows::ShowCheck(const ui::CheckWindowRules& rules) {
  CloseCheck();
  auto* window = new QDialog(owner_, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  window->setAttribute(Qt::WA_DeleteOnClose, true);
  window->setWindowTitle("Private Call Check");
  auto* text = new QLabel(
      "This call is private. Check that the other person's screen shows the same five pictures: sign them to each "
      "other.",
      window);
  text->setWordWrap(true);
  auto* pictures = new CheckPictures(rules.pictures, window);
  auto* same = new QPushButton("Same on both screens", window);
  auto* differ = new QPushButton("They differ", window);
  // Leaves 12 pixels on each side. Five pictures give a window of 764 by 290, with the two buttons
  // placed 10 pixels either side of its middle.
  const int width = pictures->minimumWidth() + 24;
  window->setFixedSize(width, pictures->minimumHeight() + 110);
  text->setGeometry(12, 8, width - 24, 40);
  pictures->setGeometry(12, 52, pictures->minimumWidth(), pictures->minimumHeight());
  const int buttonsY = 60 + pictures->minimumHeight();
  same->setGeometry(width / 2 - 220, buttonsY, 210, 36);
  differ->setGeometry(width / 2 + 10, buttonsY, 210, 36);
  // Copied because the buttons are pressed after this method has returned, when the caller's rules
  // may be gone.
  const std::function<void(bool)> compared = rules.compared;
  QObject::connect(same, &QPushButton::clicked, window, [window, compared] {
    // Closes before reporting, so the check is off the screen while compared runs. Deletion on
    // close goes through the event loop, so this slot can finish first.
    window->close();
    if (compared) compared(true);
  });
  QObject::connect(differ, &QPushButton::clicked, window, [window, compared] {
    window->close();
    if (compared) compared(false);
  });
  // Beside the call, never over the pictures.
  if (owner_) window->move(BesideMainWindow(owner_, window));
  check_ = window;
  window->show();
}

void QtDialogWindows::CloseCheck() {
  if (check_) check_->close();
  check_ = nullptr;
}

// Each button either runs its rule, which leaves the window open, or, having no rule, closes it.
// The buttons keep the order of rules.buttons, and SetSignMailButton relies on that order.
void QtDialogWindows::ShowSignMail(const ui::SignMailWindowRules& rules) {
  CloseSignMail();
  auto* window = new QDialog(owner_, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  window->setAttribute(Qt::WA_DeleteOnClose, true);
  window->setWindowTitle("Sign Mail");
  // Each button takes 92 pixels and a gap of 8. There is room for at least four, so up to four
  // buttons give 412 pixels and six give 612.
  const int width = 12 + 100 * static_cast<int>(std::max<size_t>(rules.buttons.size(), 4));
  window->setFixedSize(width, 96);
  auto* text = new QLabel(QString::fromStdString(rules.title), window);
  text->setGeometry(12, 8, width - 24, 36);
  text->setWordWrap(true);
  // Otherwise QLabel guesses the format and would render a title that looks like markup.
  text->setTextFormat(Qt::PlainText);
  // Positions count from this window's first button, so entries of the window before it must go
  // first.
  signMailButtons_.clear();
  int x = 12;
  for (const auto& [label, rule] : rules.buttons) {
    auto* button = new QPushButton(QString::fromStdString(label), window);
    button->setGeometry(x, 52, 92, 32);
    x += 100;
    if (rule) {
      QObject::connect(button, &QPushButton::clicked, window, rule);
    } else {
      QObject::connect(button, &QPushButton::clicked, window, &QDialog::close);
    }
    signMailButtons_.emplace_back(button);
  }
  // A window that CloseSignMail closes (for a newer one, or at the rules' own end) calls no rule.
  auto quiet = std::make_shared<bool>(false);
  // Each window has its own flag. A replaced window is destroyed later by the event loop, when the
  // new one already exists; a shared flag would silence both or neither.
  signMailQuiet_ = quiet;
  const std::function<void()> closed = rules.closed;
  // Destruction covers the close box, Escape and the buttons without a rule in one place. The slot
  // captures only copies, because the dialog itself is already being torn down when it runs.
  QObject::connect(window, &QObject::destroyed, [closed, quiet] {
    if (!*quiet && closed) closed();
  });
  if (owner_) window->move(BesideMainWindow(owner_, window));
  signMail_ = window;
  signMailText_ = text;
  window->show();
}

void QtDialogWindows::SetSignMailText(const std::string& text) {
  if (signMailText_) signMailText_->setText(QString::fromStdString(text));
}

// The index is the position in the rules.buttons last shown; one past the end is ignored. Only
// label and enabled state change, and the button keeps the rule it was connected to.
void QtDialogWindows::SetSignMailButton(size_t index, const std::string& label, bool enabled) {
  if (index >= signMailButtons_.size() || !signMailButtons_[index]) return;
  signMailButtons_[index]->setText(QString::fromStdString(label));
  signMailButtons_[index]->setEnabled(enabled);
}

void QtDialogWindows::CloseSignMail() {
  // Must come before close(): the window's destruction reads this flag to decide whether to call
  // the closed rule.
  if (signMailQuiet_) *signMailQuiet_ = true;
  if (signMail_) signMail_->close();
  signMail_ = nullptr;
}

}  // namespace qt
