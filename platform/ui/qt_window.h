// The main window of a Qt application: the widget the loop shows when it starts (minimized, or
// maximized when the start asks for it), whose close must pass the application's condition, and
// whose taskbar entry shows the application title while it is minimized.
// Main thread only; only with a display (Application::Headless() false). The window must be
// destroyed before the Application.
#pragma once

class QWidget;

namespace ui {

class Application;

void SetMainWindow(Application& app, QWidget* window);

}  // namespace ui
