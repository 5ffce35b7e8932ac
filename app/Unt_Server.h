// The server's one window, Frm_Sever (class TFrm_Sever): it shows no data and takes no input but
// closing; it tells the person at the machine that the server runs. Built from its stored
// description: 251 by 102 pixels, the caption "Main_서버", a close button and no minimize or
// maximize button, a raised frame bevel and the label "Main서버". Each time it turns from hidden
// to shown, FormShow centres it on the primary screen. A minimized window is not shown: the
// minimized start shows only the taskbar entry, and the window is first shown when it is
// restored; minimizing and restoring it later do not hide or show it again.
// Qt widgets: main thread only, and only with a display.
#pragma once

#include <QLabel>
#include <QWidget>

// A bevel of shape frame and style raised: two one-pixel rectangle outlines, one in the
// button-shadow colour one pixel right of and below the other, in the button-highlight colour.
class TBevel : public QWidget {
 public:
  explicit TBevel(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFrm_Sever : public QWidget {
 public:
  TFrm_Sever();
  ~TFrm_Sever() override;

  QLabel* Label1;
  TBevel* Bevel1;

  // The window's position and outer size in pixels, frame and title bar included (as far as the
  // window system has told Qt the frame's size). Each assignment moves or sizes the window at
  // once and keeps the other values.
  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return frameGeometry().width(); }
  int Height() const { return frameGeometry().height(); }
  void SetLeft(int left) { move(left, y()); }
  void SetTop(int top) { move(x(), top); }
  void SetWidth(int width);
  void SetHeight(int height);

  // The show handler: Top first, then Left, each half the difference between the primary
  // screen's size and the window's, truncated toward zero.
  void FormShow(QObject* sender);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Runs FormShow when the window turns from hidden to shown: it is visible to Qt and not
  // minimized.
  void ShowingChanged();

  bool shown_ = false;  // shown since it was created or last hidden; a minimize keeps it
};

// The one instance: set when it is created, cleared when it goes.
extern TFrm_Sever* Frm_Sever;
