#include "ui/qt/qt_ui.h"

#include <cmath>
#include <functional>
#include <optional>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include "log/trace.h"
#include "res/resources.h"

namespace ui::qt {

namespace {

// Takes the length from the view, which need not be zero-terminated. The bytes are read as UTF-8,
// the encoding S gives back.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }
// Notices open at once beyond this are traced, not shown.
constexpr std::size_t kMaxNotices = 20;

// The closed height of a drop-down list: the template's height includes the list part.
constexpr int kComboHeight = 22;

}  // namespace

// A bitmap has a single file and ignores the size; an icon has one file per size, so "ready" at 48
// becomes ":/res/ready_48.png". An unknown id gives a null pixmap.
QPixmap ImagePixmap(int imageId, int size) {
  const res::Image* image = res::FindImage(imageId);
  if (!image) return {};
  const std::string name(image->name);
  if (image->kind == res::ImageKind::Bitmap) return QPixmap(QString(":/res/%1.png").arg(Q(name)));
  return QPixmap(QString(":/res/%1_%2.png").arg(Q(name)).arg(size));
}

bool InstallJapaneseTranslation() {
  static QTranslator translator;
  static const bool loaded = translator.load(QLocale(QLocale::Japanese, QLocale::Japan), "qtbase", "_",
                                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                             QApplication::installTranslator(&translator);
  return loaded;
}

namespace {

QString ImageName(int imageId) {
  const res::Image* image = res::FindImage(imageId);
  return image ? Q(image->meaning) : QString();
}

// Carries several sizes, letting Qt choose the one nearest to what the tray or the window manager
// asks for.
QIcon ImageIcon(int imageId) {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) icon.addPixmap(ImagePixmap(imageId, size));
  return icon;
}

}  // namespace

// One window from a template. The title bar's close and minimise, Enter, Escape and the system-menu entries
// become the messages the engine's window expects; the window itself never closes on its own.
class DialogWidget : public QWidget {
 public:
  // An owned window is Qt's child window of its owner: the window manager keeps it above that window (it is
  // transient for it), as Windows keeps an owned window above its owner.
  DialogWidget(plat::HWND hwnd, const res::Dialog* tpl, QWidget* owner)
      : QWidget(owner), hwnd_(hwnd), tpl_(tpl), owner_(owner) {
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tpl && (tpl->style & res::kAppWindow)) flags |= Qt::WindowMinimizeButtonHint;
    if (tpl && (tpl->style & res::kToolWindow)) flags |= Qt::Tool;
    if (tpl && (tpl->style & res::kModalFrame)) flags |= Qt::Dialog;
    setWindowFlags(flags);
    QFont font(tpl ? Q(tpl->font) : QString("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);  // 9 points at 96 dots per inch
    setFont(font);
    if (tpl) {
      setWindowTitle(Q(tpl->caption));
      resize(res::DluToPixelsX(tpl->width), res::DluToPixelsY(tpl->height));
      if (!(tpl->style & res::kSizable)) setFixedSize(size());
    }
  }
  plat::HWND hwnd() const { return hwnd_; }
  const res::Dialog* tpl() const { return tpl_; }
  std::map<int, QWidget*> controls;
  std::vector<std::pair<int, QString>> systemMenu;
  QWidget* listToFill = nullptr;  // the event log's list: the client area less 3 pixels
  std::optional<QPoint> shownAt;   // its client area's place when last hidden: shown there again, as on Windows

  // Queues the message and returns, so the engine's handler may destroy this window without
  // pulling it from under a running Qt event.
  void Post(uint32_t msg, plat::WPARAM w) { plat::PostMessage(hwnd_, msg, w, 0); }
  void Unfix() {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    Post(plat::WM_SYSCOMMAND, plat::SC_CLOSE);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
      setWindowState(windowState() & ~Qt::WindowMinimized);
      Post(plat::WM_SYSCOMMAND, plat::SC_MINIMIZE);
    }
    QWidget::changeEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool escape = e->key() == Qt::Key_Escape;
    if (!enter && !escape) return QWidget::keyPressEvent(e);
    if (tpl_ && (tpl_->style & res::kNoEnterEscape)) return;  // neither OK nor cancel
    Post(plat::WM_COMMAND, enter ? plat::IDOK : plat::IDCANCEL);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // The system menu's own entries: the window manager keeps the title bar's menu to itself.
    if (systemMenu.empty()) return;
    QMenu menu(this);
    for (const auto& [command, text] : systemMenu) {
      QAction* a = menu.addAction(text);  // "&A": the mnemonic as on Windows
      a->setData(command);
    }
    if (QAction* chosen = menu.exec(e->globalPos())) Post(plat::WM_SYSCOMMAND, chosen->data().toInt());
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    return QWidget::eventFilter(watched, e);
  }
  void resizeEvent(QResizeEvent* e) override {
    if (listToFill) listToFill->setGeometry(0, 0, std::max(0, width() - 3), std::max(0, height() - 3));
    QWidget::resizeEvent(e);
  }

 private:
  plat::HWND hwnd_;
  const res::Dialog* tpl_;
  QPointer<QWidget> owner_;
};

namespace {

// A template's window is a dialog to assistive tools (the main window an application window), named by its title;
// as a plain widget it would be an unnamed "filler".
QAccessibleInterface* WindowAccessible(const QString&, QObject* object) {
  auto* w = dynamic_cast<DialogWidget*>(object);
  if (!w || !w->isWindow()) return nullptr;
  const bool app = w->tpl() && (w->tpl()->style & res::kAppWindow);
  return new QAccessibleWidget(w, app ? QAccessible::Window : QAccessible::Dialog);
}

}  // namespace

QtUi::QtUi(plat::MessageLoop& loop) : loop_(loop) {
  static const bool factory = (QAccessible::installFactory(WindowAccessible), true);
  (void)factory;
  // The template font by its name; where fontconfig has no alias for it (a build-tree run), the same face.
  QFont::insertSubstitution("ＭＳ Ｐゴシック", "IPAPGothic");
}

QtUi::~QtUi() {
  for (auto& [h, w] : windows_) delete w;
  windows_.clear();
  delete trayIconFilter_;
  delete tray_;
}

DialogWidget* QtUi::Find(plat::HWND hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

QWidget* QtUi::WindowWidget(plat::HWND hwnd) { return Find(hwnd); }

// Gives null for an unknown window as well as an unknown control. Callers can pass that straight
// to qobject_cast, which accepts null and returns null.
QWidget* QtUi::ControlWidget(plat::HWND hwnd, int controlId) {
  DialogWidget* w = Find(hwnd);
  if (!w) return nullptr;
  auto it = w->controls.find(controlId);
  return it == w->controls.end() ? nullptr : it->second;
}

void QtUi::CreateDialog(plat::HWND hwnd, int templateId) { CreateOwnedDialog(hwnd, templateId, 0); }

void QtUi::CreateOwnedDialog(plat::HWND hwnd, int templateId, plat::HWND owner) {
  const res::Dialog* tpl = res::FindDialog(templateId);
  auto* w = new DialogWidget(hwnd, tpl, Find(owner));
  windows_[hwnd] = w;
  if (!tpl) return;
  QLabel* label = nullptr;  // the text control before this one
  for (const res::Control& c : tpl->controls) {
    QWidget* ctl = nullptr;
    const QString text = Q(c.text);
    const int id = c.id;
    switch (c.kind) {
      case res::Kind::Picture: {
        auto* l = new QLabel(w);
        l->setAlignment(Qt::AlignCenter);
        l->setPixmap(ImagePixmap(c.image));
        ctl = l;
        break;
      }
      case res::Kind::Text:
      case res::Kind::SunkenText:
      case res::Kind::CentredText:
      case res::Kind::BorderText: {
        auto* l = new QLabel(text, w);
        if (c.kind == res::Kind::SunkenText) {
          l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
          l->setAlignment(Qt::AlignCenter);
        } else if (c.kind == res::Kind::CentredText) {
          l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
          l->setWordWrap(true);
        } else if (c.kind == res::Kind::BorderText) {
          l->setFrameStyle(QFrame::Box | QFrame::Plain);
        } else {
          l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        ctl = l;
        break;
      }
      case res::Kind::Button:
      case res::Kind::DefaultButton:
      case res::Kind::PushCheckBox: {
        auto* b = new QPushButton(text, w);
        b->setCheckable(c.kind == res::Kind::PushCheckBox);
        b->setDefault(c.kind == res::Kind::DefaultButton);
        b->setAutoDefault(false);
        // Where Enter does nothing, a focused default button must not take it either.
        if (tpl->style & res::kNoEnterEscape) b->installEventFilter(w);
        QObject::connect(b, &QPushButton::clicked, [w, id] { w->Post(plat::WM_COMMAND, static_cast<plat::WPARAM>(id)); });
        ctl = b;
        break;
      }
      case res::Kind::CheckBox: {
        auto* b = new QCheckBox(text, w);
        QObject::connect(b, &QCheckBox::clicked, [w, id] { w->Post(plat::WM_COMMAND, static_cast<plat::WPARAM>(id)); });
        ctl = b;
        break;
      }
      case res::Kind::DropDownList:
        ctl = new QComboBox(w);
        break;
      case res::Kind::Edit: {
        auto* e = new QLineEdit(w);
        e->setReadOnly(c.flags & res::kReadOnly);
        if (c.flags & res::kNumeric) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        if (c.limit > 0) e->setMaxLength(c.limit);
        ctl = e;
        break;
      }
      case res::Kind::GroupBox:
        ctl = new QGroupBox(text, w);
        break;
      case res::Kind::ListBox: {
        auto* l = new QListWidget(w);
        l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        l->setUniformItemSizes(true);
        if (tpl->style & res::kSizable) w->listToFill = l;
        ctl = l;
        break;
      }
    }
    // Assistive tools name an edit or a list by the label just before it in the template, a picture by what it
    // shows.
    if ((c.kind == res::Kind::Edit || c.kind == res::Kind::DropDownList) && label) {
      label->setBuddy(ctl);
      ctl->setAccessibleName(label->text().remove(QChar('\n')));
    }
    if (c.kind == res::Kind::Picture) ctl->setAccessibleName(ImageName(c.image));
    label = c.kind == res::Kind::Text ? static_cast<QLabel*>(ctl) : nullptr;
    const int height = c.kind == res::Kind::DropDownList ? kComboHeight : res::DluToPixelsY(c.height);
    ctl->setGeometry(res::DluToPixelsX(c.x), res::DluToPixelsY(c.y), res::DluToPixelsX(c.width), height);
    ctl->setVisible(!(c.flags & res::kHidden));
    ctl->setEnabled(!(c.flags & res::kDisabled));
    if (c.kind == res::Kind::GroupBox) ctl->lower();
    if (id != res::kStatic) w->controls[id] = ctl;
  }
  if (w->listToFill) w->listToFill->setGeometry(0, 0, w->width() - 3, w->height() - 3);
}

void QtUi::DestroyDialog(plat::HWND hwnd) {
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return;
  DialogWidget* w = it->second;
  windows_.erase(it);
  w->hide();
  // The windows it owns live on with their own handles: Qt must not delete them with their owner.
  for (DialogWidget* owned : w->findChildren<DialogWidget*>(Qt::FindDirectChildrenOnly)) {
    const Qt::WindowFlags flags = owned->windowFlags();
    owned->setParent(nullptr, flags);
  }
  w->deleteLater();
}

// Push buttons and check boxes share the QAbstractButton branch. Combo boxes and lists are not
// changed by this call.
void QtUi::SetControlText(plat::HWND hwnd, int controlId, std::string_view text) {
  QWidget* c = ControlWidget(hwnd, controlId);
  const QString t = Q(text);
  if (auto* l = qobject_cast<QLabel*>(c)) l->setText(t);
  else if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(t);
  else if (auto* b = qobject_cast<QAbstractButton*>(c)) b->setText(t);
  else if (auto* g = qobject_cast<QGroupBox*>(c)) g->setTitle(t);
}

// A combo box gives the text of its selected entry, which is empty when nothing is selected. List
// boxes give an empty string.
std::string QtUi::GetControlText(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (auto* l = qobject_cast<QLabel*>(c)) return S(l->text());
  if (auto* e = qobject_cast<QLineEdit*>(c)) return S(e->text());
  if (auto* b = qobject_cast<QAbstractButton*>(c)) return S(b->text());
  if (auto* x = qobject_cast<QComboBox*>(c)) return S(x->currentText());
  if (auto* g = qobject_cast<QGroupBox*>(c)) return S(g->title());
  return {};
}

void QtUi::ShowControl(plat::HWND hwnd, int controlId, bool visible) {
  if (QWidget* c = ControlWidget(hwnd, controlId)) c->setVisible(visible);
}

void QtUi::EnableControl(plat::HWND hwnd, int controlId, bool enabled) {
  if (QWidget* c = ControlWidget(hwnd, controlId)) c->setEnabled(enabled);
}

void QtUi::CheckControl(plat::HWND hwnd, int controlId, int state) {
  // Any non-zero state counts as checked. Qt ignores the call on a button that is not checkable.
  if (auto* b = qobject_cast<QAbstractButton*>(ControlWidget(hwnd, controlId))) b->setChecked(state != 0);
}

int QtUi::IsControlChecked(plat::HWND hwnd, int controlId) {
  auto* b = qobject_cast<QAbstractButton*>(ControlWidget(hwnd, controlId));
  return b && b->isChecked() ? 1 : 0;
}

void QtUi::SetTitle(plat::HWND hwnd, std::string_view text) {
  if (DialogWidget* w = Find(hwnd)) w->setWindowTitle(Q(text));
}

std::string QtUi::GetTitle(plat::HWND hwnd) {
  DialogWidget* w = Find(hwnd);
  return w ? S(w->windowTitle()) : std::string();
}

// Converts the outer size to a client size of at least 1 by 1, then applies the stacking. A width
// no larger than the frame therefore gives 1.
void QtUi::SetWindowSize(plat::HWND hwnd, int width, int height, bool topmost) {
  DialogWidget* w = Find(hwnd);
  if (!w) return;
  // Sizes are Win32 outer sizes; Qt sizes the client area and the window manager adds its frame.
  const int cw = std::max(1, width - res::kFrameWidth), ch = std::max(1, height - res::kFrameHeight);
  // A fixed window has equal minimum and maximum sizes, which a plain resize could not leave, so
  // both are moved along.
  if (w->tpl() && !(w->tpl()->style & res::kSizable)) w->setFixedSize(cw, ch);
  else w->resize(cw, ch);
  const bool onTop = (w->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
  // Qt hides a window whose flags change, so this is done only on a real change, and a window that
  // was visible is shown again.
  if (onTop != topmost) {
    const bool shown = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    if (shown) w->show();
  }
  if (!topmost) w->lower();
}

void QtUi::ShowWindow(plat::HWND hwnd, bool visible) {
  DialogWidget* w = Find(hwnd);
  if (!w) return;
  if (visible) {
    // A window manager places a window anew each time it is mapped unless the window names its position; Qt still
    // holds that position as its own, so a plain move to it would change nothing.
    if (w->shownAt && !w->isVisible()) {
      if (QWindow* native = w->windowHandle()) native->setPosition(*w->shownAt);
      else w->move(*w->shownAt);
    }
    w->show();
    w->raise();
    // Shown or raised, a window never covers the open windows it owns (a modal settings dialog, a notice).
    for (QWidget* owned : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (owned->isWindow() && owned->isVisible()) owned->raise();
  } else {
    if (w->isVisible()) w->shownAt = w->geometry().topLeft();
    w->hide();
  }
}

bool QtUi::IsWindowVisible(plat::HWND hwnd) {
  DialogWidget* w = Find(hwnd);
  return w && w->isVisible();
}

void QtUi::Invalidate(plat::HWND hwnd) {
  if (DialogWidget* w = Find(hwnd)) w->update();
}

int QtUi::CaptionHeight(plat::HWND) { return res::kFrameHeight; }

// Adds back the frame that SetWindowSize takes off, so a width larger than the frame reads back as
// it was set.
plat::Rect QtUi::GetWindowRect(plat::HWND hwnd) {
  DialogWidget* w = Find(hwnd);
  if (!w) return {};
  return {w->x(), w->y(), w->width() + res::kFrameWidth, w->height() + res::kFrameHeight};
}

void QtUi::BeginModal(plat::HWND dialog, plat::HWND owner) {
  DialogWidget* w = Find(dialog);
  if (!w) return;
  const bool shown = w->isVisible();
  // Qt applies a new modality only when a window is shown, so a visible one is hidden, changed and
  // shown again.
  if (shown) w->hide();
  w->setWindowModality(Qt::ApplicationModal);
  if (shown) w->show();
}

// Hiding ends the blocking of the other windows. The widget stays registered until DestroyDialog.
void QtUi::EndModal(plat::HWND dialog, plat::HWND owner) {
  if (DialogWidget* w = Find(dialog)) w->hide();
}

double Contrast(const QColor& a, const QColor& b) {
  // Relative luminance and contrast ratio as the accessibility guidelines define them.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(QColor colour, const QColor& background) {
  // A light theme keeps the colour as it is; on a dark one it is lightened step by step until it reads.
  if (background.lightnessF() >= 0.5) return colour;
  for (int i = 0; i < 20 && Contrast(colour, background) < 4.5; ++i)
    colour = QColor::fromRgbF(colour.redF() + (1 - colour.redF()) * 0.15f, colour.greenF() + (1 - colour.greenF()) * 0.15f,
                              colour.blueF() + (1 - colour.blueF()) * 0.15f);
  return colour;
}

void QtUi::SetControlColour(plat::HWND hwnd, int controlId, uint32_t rgb) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (!c) return;
  // Only the text colour is the control's own: the rest follows the theme.
  QPalette p;
  if (rgb != plat::kColourDefault)
    p.setColor(QPalette::WindowText, ReadableOn(QColor::fromRgb(rgb), QApplication::palette().color(QPalette::Window)));
  c->setPalette(p);
}

void QtUi::SetControlImage(plat::HWND hwnd, int controlId, int imageId) {
  if (auto* l = qobject_cast<QLabel*>(ControlWidget(hwnd, controlId))) {
    l->setPixmap(ImagePixmap(imageId));
    l->setAccessibleName(ImageName(imageId));
  }
}

void QtUi::MoveControl(plat::HWND hwnd, int controlId, plat::Rect r, bool repaint) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (!c) return;
  c->setGeometry(r.x, r.y, r.width, r.height);
  if (repaint) c->update();
}

plat::Rect QtUi::GetControlRect(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (!c) return {};
  const QRect g = c->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

bool QtUi::IsControlVisible(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  // Asks for the control's own flag and not for what is on screen: a shown control in a hidden
  // window counts as visible.
  return c && !c->isHidden();
}

bool QtUi::IsControlEnabled(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  return c && c->isEnabled();
}

void QtUi::AddSystemMenuItem(plat::HWND hwnd, int command, std::string_view text) {
  if (DialogWidget* w = Find(hwnd)) w->systemMenu.emplace_back(command, Q(text));
}

void QtUi::SetForegroundWindow(plat::HWND hwnd) {
  // A hidden window is left hidden, so opening the tray menu does not bring the status window up.
  if (DialogWidget* w = Find(hwnd); w && w->isVisible()) {
    w->raise();
    w->activateWindow();
  }
}

void QtUi::ListReset(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (auto* x = qobject_cast<QComboBox*>(c)) x->clear();
  else if (auto* l = qobject_cast<QListWidget*>(c)) l->clear();
}

void QtUi::ListAddString(plat::HWND hwnd, int controlId, std::string_view text) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (auto* x = qobject_cast<QComboBox*>(c)) {
    x->addItem(Q(text));
  } else if (auto* l = qobject_cast<QListWidget*>(c)) {
    // A list box without a selection shows nothing selected (Qt would select the first item on focus).
    const int selected = l->currentRow();
    // One row per line, as Win32 draws it: a line break inside the text (a modem's answer) is a space, so
    // nothing after it is cut off.
    QString row = Q(text);
    row.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QChar('\r'), QChar(' ')).replace(QChar('\n'), QChar(' '));
    l->addItem(row);
    if (selected < 0) l->setCurrentRow(-1);
  }
}

void QtUi::ListDeleteString(plat::HWND hwnd, int controlId, int index) {
  QWidget* c = ControlWidget(hwnd, controlId);
  // An index out of range removes nothing. takeItem hands over ownership of the row, hence the
  // delete, which also accepts its null result.
  if (auto* x = qobject_cast<QComboBox*>(c)) x->removeItem(index);
  else if (auto* l = qobject_cast<QListWidget*>(c)) delete l->takeItem(index);
}

int QtUi::ListCount(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (auto* x = qobject_cast<QComboBox*>(c)) return x->count();
  if (auto* l = qobject_cast<QListWidget*>(c)) return l->count();
  return 0;
}

void QtUi::ListSetSelection(plat::HWND hwnd, int controlId, int index) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (auto* x = qobject_cast<QComboBox*>(c)) {
    x->setCurrentIndex(index);
  } else if (auto* l = qobject_cast<QListWidget*>(c)) {
    l->setCurrentRow(index);
    // An index of -1 clears the selection, and then there is no row to scroll to.
    if (index >= 0) l->scrollToItem(l->item(index));
  }
}

int QtUi::ListGetSelection(plat::HWND hwnd, int controlId) {
  QWidget* c = ControlWidget(hwnd, controlId);
  if (auto* x = qobject_cast<QComboBox*>(c)) return x->currentIndex();
  if (auto* l = qobject_cast<QListWidget*>(c)) return l->currentRow();
  return -1;
}

// The click handler reads both values at the moment of the click, so a new target takes effect
// without connecting again.
void QtUi::SetTrayTarget(plat::HWND owner, uint32_t message) {
  trayOwner_ = owner;
  trayMessage_ = message;
}

namespace {

// Qt's icon window on X11 (its own class): the second right press, which it drops (it takes only the left
// button's double-click), and the size of its slot.
class TrayIconFilter : public QObject {
 public:
  explicit TrayIconFilter(std::function<void()> onDoubleClick) : onDoubleClick_(std::move(onDoubleClick)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonDblClick && e->type() != QEvent::Resize) return false;
    if (qstrcmp(watched->metaObject()->className(), "QSystemTrayIconSys") != 0) return false;
    if (e->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
      onDoubleClick_();
      return true;
    }
    // The icon asks for 22 x 22 of its own pixels, twice as many device pixels at scale factor 2; a host whose
    // row is lower keeps that width and cuts the height: the slot is made square again, the icon filling it.
    if (auto* w = qobject_cast<QWidget*>(watched); e->type() == QEvent::Resize && w && w->height() < w->width()) {
      w->setMinimumSize(w->height(), w->height());
      w->resize(w->height(), w->height());
    }
    return false;
  }

 private:
  std::function<void()> onDoubleClick_;
};

}  // namespace

int QtUi::DoubleClickTime() { return QApplication::doubleClickInterval(); }

void QtUi::SetTrayIcon(int iconId, std::string_view tip) {
  if (!tray_) {
    trayIconFilter_ = new TrayIconFilter([this] {
      if (trayOwner_ != 0) plat::PostMessage(trayOwner_, trayMessage_, 0, plat::WM_RBUTTONDBLCLK);
    });
    QCoreApplication::instance()->installEventFilter(trayIconFilter_);
    tray_ = new QSystemTrayIcon();
    QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      plat::LPARAM mouse = 0;
      if (reason == QSystemTrayIcon::DoubleClick) mouse = plat::WM_LBUTTONDBLCLK;
      else if (reason == QSystemTrayIcon::Context) mouse = plat::WM_RBUTTONDOWN;
      if (mouse != 0 && trayOwner_ != 0) plat::PostMessage(trayOwner_, trayMessage_, 0, mouse);
    });
  }
  if (iconId != trayIcon_ || tray_->icon().isNull()) tray_->setIcon(ImageIcon(iconId));
  trayIcon_ = iconId;
  tray_->setToolTip(Q(tip));
  if (!tray_->isVisible()) tray_->show();
}

void QtUi::RemoveTrayIcon() {
  if (tray_) tray_->hide();
}

int QtUi::TrackPopupMenu(plat::HWND owner, std::span<const plat::MenuEntry> items) {
  QMenu menu;
  for (const plat::MenuEntry& e : items) {
    // Command 0 is a separator, which also keeps it free to mean "dismissed" in the return value.
    if (e.command == 0) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(Q(e.text));
    a->setData(e.command);
    // Only checked entries are made checkable, so the others show no empty check box.
    a->setCheckable(e.checked);
    a->setChecked(e.checked);
  }
  int chosen = 0;
  bool closed = false;
  QObject::connect(&menu, &QMenu::triggered, [&](QAction* a) { chosen = a->data().toInt(); });
  QObject::connect(&menu, &QMenu::aboutToHide, [&] { closed = true; });
  // Points to a menu on the stack, so it is valid only during the nested loop and is cleared
  // before returning.
  openMenu_ = &menu;
  // popup returns at once, unlike exec, which would wait in a loop of Qt's own.
  menu.popup(QCursor::pos());
  // The engine's loop keeps running while the menu is open.
  loop_.RunUntil([&] { return closed; });
  // The triggered signal follows aboutToHide: let it arrive.
  QCoreApplication::processEvents();
  openMenu_ = nullptr;
  return chosen;
}

// Handles two families: notices, which return IDOK without waiting, and yes/no or OK/cancel
// questions, which wait for an answer.
int QtUi::MessageBox(plat::HWND owner, std::string_view text, std::string_view caption, unsigned style) {
  // Recorded before the checks below, so boxes that are then suppressed appear here too. The last
  // 100 are kept.
  shown_.emplace_back(std::string(text), std::string(caption));
  if (shown_.size() > 100) shown_.erase(shown_.begin());
  // As in Win32, the low four bits of the style choose the buttons and the next four the picture.
  const unsigned kind = style & 0xF;
  // Kinds other than the two questions are treated as notices and get a single OK button.
  const bool notice = kind != plat::MB_YESNO && kind != plat::MB_OKCANCEL;
  if (notice) {
    // A retry that fails again (a search every few seconds without devices) would stack one box per attempt:
    // the one still on screen says it already.
    // A closed box may still wait for its deletion: only a visible one counts.
    std::erase_if(notices_, [](const QPointer<QMessageBox>& b) { return b.isNull() || !b->isVisible(); });
    for (const auto& b : notices_)
      if (b->text() == Q(text) && b->windowTitle() == Q(caption)) return plat::IDOK;
    // With 20 different notices on screen a further one is only traced. The text is copied for the
    // trace because a view need not end in a zero.
    if (notices_.size() >= kMaxNotices) {
      Trace("[MessageBox] %zu notices are open; not shown: %s", notices_.size(), std::string(text).c_str());
      return plat::IDOK;
    }
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (style & 0xF0) {
    case plat::MB_ICONERROR: icon = QMessageBox::Critical; break;
    case plat::MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case plat::MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case plat::MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  // Owned by its window, as on Windows: the window manager keeps the box above it (the main window is top-most,
  // and a box behind it would block the window unseen) and centres it there.
  auto* box = new QMessageBox(icon, Q(caption), Q(text), QMessageBox::NoButton, Find(owner));
  // The box deletes itself once closed, which turns the pointers held in notices_ and alive to
  // null.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("orva-message-box");
  if (notice) {
    // A notice: shown, and the engine goes on at once.
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    notices_.emplace_back(box);
    return plat::IDOK;
  }
  const bool second = (style & plat::MB_DEFBUTTON2) != 0;
  if (kind == plat::MB_YESNO) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
    // Makes Escape and the title bar's close count as No.
    box->setEscapeButton(QMessageBox::No);
  } else {
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box->setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
  }
  // 0 stands for "no answer yet"; the Win32 button ids are all non-zero, so it cannot be mistaken
  // for one.
  int answer = 0;
  // Anything but Yes or OK counts as the declining answer of its kind.
  QObject::connect(box, &QMessageBox::finished, [&answer, kind](int r) {
    if (kind == plat::MB_YESNO) answer = r == QMessageBox::Yes ? plat::IDYES : plat::IDNO;
    else answer = r == QMessageBox::Ok ? plat::IDOK : plat::IDCANCEL;
  });
  // Has to be set before show to take effect.
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  // A question waits in a nested loop; the engine's timers and messages keep running meanwhile. Its window may
  // go away meanwhile, and the box with it.
  const QPointer<QMessageBox> alive(box);
  loop_.RunUntil([&] { return answer != 0 || !alive; });
  if (answer == 0) {
    if (alive) {
      // If the box is still there, the loop ended for another reason. The handler writes to a
      // local variable, so it is disconnected before close can raise the signal.
      QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
      box->close();
    }
    // A question that ended without a reply counts as declined, so the caller never receives 0.
    answer = kind == plat::MB_YESNO ? plat::IDNO : plat::IDCANCEL;
  }
  return answer;
}

}  // namespace ui::qt
