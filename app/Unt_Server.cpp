#include "app/Unt_Server.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>

TFrm_Sever* Frm_Sever = nullptr;

namespace {

constexpr char kCaption[] = "Main_서버";
constexpr char kLabelCaption[] = "Main서버";
// "바탕" where it is installed; NanumMyeongjo, the Korean serif of fonts-nanum, stands in.
constexpr char kFontName[] = "바탕";
constexpr char kStandInFontName[] = "NanumMyeongjo";

constexpr QRect kStoredBounds{467, 183, 251, 102};
constexpr int kWindowFontHeight = 13;
constexpr QRect kBevelBounds{4, 4, 236, 60};
constexpr QPoint kLabelPosition{76, 21};
constexpr int kLabelFontHeight = 24;

QFont DescribedFont(int pixel_height) {
  QFont font;
  font.setFamilies({QString::fromUtf8(kFontName), QString::fromUtf8(kStandInFontName)});
  font.setPixelSize(pixel_height);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

}  // namespace

TBevel::TBevel(QWidget* parent) : QWidget(parent) {}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A one-pixel outline of drawRect(x, y, w, h) covers w + 1 by h + 1 pixels.
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(1, 1, width() - 2, height() - 2);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(0, 0, width() - 2, height() - 2);
}

TFrm_Sever::TFrm_Sever()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QString::fromUtf8(kCaption));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFont(DescribedFont(kWindowFontHeight));
  move(kStoredBounds.topLeft());
  SetWidth(kStoredBounds.width());
  SetHeight(kStoredBounds.height());

  // The bevel first, so the label is drawn over it.
  Bevel1 = new TBevel(this);
  Bevel1->setGeometry(kBevelBounds);
  Label1 = new QLabel(QString::fromUtf8(kLabelCaption), this);
  Label1->setFont(DescribedFont(kLabelFontHeight));
  Label1->setForegroundRole(QPalette::WindowText);
  Label1->move(kLabelPosition);
  Label1->adjustSize();  // the label sizes itself to its text

  if (Frm_Sever == nullptr) Frm_Sever = this;
}

TFrm_Sever::~TFrm_Sever() {
  if (Frm_Sever == this) Frm_Sever = nullptr;
}

void TFrm_Sever::SetWidth(int width) {
  resize(width - (frameGeometry().width() - this->width()), height());
}

void TFrm_Sever::SetHeight(int height) {
  resize(width(), height - (frameGeometry().height() - this->height()));
}

void TFrm_Sever::FormShow(QObject*) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  SetTop((screen.height() - Height()) / 2);
  SetLeft((screen.width() - Width()) / 2);
}

void TFrm_Sever::showEvent(QShowEvent* event) {
  // Qt sends the show event before the window comes into view when it turns from hidden to
  // shown; a window system's map after a restore arrives as a spontaneous one.
  if (!event->spontaneous()) ShowingChanged();
  QWidget::showEvent(event);
}

void TFrm_Sever::hideEvent(QHideEvent* event) {
  // A minimize that the window system carries out arrives as a spontaneous hide; only a hide of
  // the program's own makes the window hidden.
  if (!event->spontaneous()) shown_ = false;
  QWidget::hideEvent(event);
}

void TFrm_Sever::changeEvent(QEvent* event) {
  // A restore from the taskbar entry: the window comes out of its minimized state.
  if (event->type() == QEvent::WindowStateChange && isVisible()) ShowingChanged();
  QWidget::changeEvent(event);
}

void TFrm_Sever::ShowingChanged() {
  if (shown_ || (windowState() & Qt::WindowMinimized)) return;
  shown_ = true;
  FormShow(this);
}
