// The program pro_dorva with a display, on a virtual X server of the test's own: the start
// shows the taskbar entry titled "Server 1.0", with the window where its stored description puts
// it until it is first restored; Qt's own options on the command line are no switches and change
// nothing; closing the main window of a server without objects ends it at once, without a
// question, with exit code 0, in both serving modes; with a live object the closing question
// comes first, and No keeps the server serving; SIGTERM and SIGINT end the session as a log-off
// does; a start that fails before the application exists shows the "Application Error" box.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/dorva_client.h"
#include "platform/com/guid.h"
#include "platform/registry/store.h"
#include "platform/remoting/server.h"
#include "platform/ui/testing/xvfb.h"
#include "tests/e2e/server_process.h"
#include "tests/support/fbtest.h"

namespace {

constexpr char kTitle[] = "Server 1.0";
constexpr char kClosingQuestionCaption[] = "COM Server Warning";
constexpr char kApplicationErrorCaption[] = "Application Error";
constexpr char kClassId[] = "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";
constexpr char kLocalServerKey[] = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\\LocalServer32";

constexpr char kServerWithWindow[] =
    "[server]\nHeadless = no\nRuntimeDir = run\n"
    "[registry]\nStore = registry.db\n";

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

std::string TextProperty(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  std::string text;
  if (reply != nullptr) {
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  return text;
}

// A client of the test's X server that finds the server's top-level window by its name and
// asks it to close the way a window manager does.
class Display {
 public:
  Display() : x_(xcb_connect(nullptr, nullptr)) {}
  ~Display() { xcb_disconnect(x_); }

  bool Connected() const { return xcb_connection_has_error(x_) == 0; }

  // The top-level window whose _NET_WM_NAME (Qt's UTF-8 title) is `name`; 0 when none.
  xcb_window_t FindWindow(const std::string& name) {
    const xcb_atom_t net_wm_name = Atom(x_, "_NET_WM_NAME");
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, root), nullptr);
    xcb_window_t found = 0;
    if (tree != nullptr) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
        if (TextProperty(x_, children[i], net_wm_name) == name) found = children[i];
      }
      free(tree);
    }
    return found;
  }

  struct Geometry {
    int left, top, width, height;
    bool operator==(const Geometry&) const = default;
  };
  // The window's position on the screen and its size (there is no window manager, so no frame).
  Geometry WindowGeometry(xcb_window_t window) {
    Geometry geometry{-1, -1, -1, -1};
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(x_, xcb_get_geometry(x_, window), nullptr);
    if (reply == nullptr) return geometry;
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        x_, xcb_translate_coordinates(x_, window, reply->root, 0, 0), nullptr);
    if (at != nullptr) geometry = {at->dst_x, at->dst_y, reply->width, reply->height};
    free(at);
    free(reply);
    return geometry;
  }

  // Restores the window from its taskbar entry the way a window manager does: the window's
  // WM_STATE becomes NormalState.
  void Restore(xcb_window_t window) {
    const xcb_atom_t wm_state = Atom(x_, "WM_STATE");
    const uint32_t normal_state[2] = {1, XCB_WINDOW_NONE};
    xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window, wm_state, wm_state, 32, 2, normal_state);
    xcb_flush(x_);
  }

  void AskToClose(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(x_, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(x_, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(x_);
  }

 private:
  xcb_connection_t* x_;
};

class WindowCloseTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!ui::test::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    display_ = std::make_unique<Display>();
    ASSERT_TRUE(display_->Connected());
  }

  // The top-level window named `name`, once it shows; 0 when the server ends first or it does
  // not show within the bound.
  xcb_window_t WaitForWindow(e2e::ServerProcess& server, const std::string& name) {
    xcb_window_t window = 0;
    e2e::WaitFor([&] {
      window = display_->FindWindow(name);
      return window != 0 || server.Ended();
    });
    return window;
  }

  ui::test::XvfbServer xvfb_;
  std::unique_ptr<Display> display_;
};

TEST_F(WindowCloseTest, ClosingWithoutObjectsEndsTheServerWithZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-Embedding"}}) {
    const std::string label = testing::PrintToString(args);
    fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
    e2e::ServerProcess server(installation, args, xvfb_.Display());
    ASSERT_TRUE(server.Started()) << label;
    // The minimized start: the window carries the application title as its taskbar text.
    const xcb_window_t window = WaitForWindow(server, kTitle);
    ASSERT_NE(window, 0u) << label << server.Stderr();
    display_->AskToClose(window);
    EXPECT_EQ(server.Wait(), 0) << label;
    // Qt may note its own environment on standard error; no box was asked for.
    EXPECT_EQ(server.Stderr().find("COM Server Warning"), std::string::npos) << label;
    EXPECT_EQ(server.Stderr().find("Application Error"), std::string::npos) << label;
  }
}

TEST_F(WindowCloseTest, ClosingWithALiveObjectAsksFirstAndNoKeepsServing) {
  fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
  e2e::ServerProcess server(installation, {}, xvfb_.Display());
  ASSERT_TRUE(server.Started());
  const xcb_window_t window = WaitForWindow(server, kTitle);
  ASSERT_NE(window, 0u) << server.Stderr();
  std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(installation.Settings());

  display_->AskToClose(window);
  const xcb_window_t question = WaitForWindow(server, kClosingQuestionCaption);
  ASSERT_NE(question, 0u) << server.Stderr();
  // Closing the box is its escape answer, No: the window stays and the object still answers.
  display_->AskToClose(question);
  EXPECT_TRUE(e2e::WaitFor([&] { return display_->FindWindow(kClosingQuestionCaption) == 0; }));
  EXPECT_NE(object->AS_GetProviderNames().Type(), com::VT_EMPTY);
  EXPECT_FALSE(server.Ended());

  // Once the object is gone, closing ends the server. Its thread ends just after the release
  // has returned, so a question that still comes meanwhile is answered No and the close repeated.
  object.reset();
  EXPECT_TRUE(e2e::WaitFor([&] {
    if (server.Ended()) return true;
    const xcb_window_t asked = display_->FindWindow(kClosingQuestionCaption);
    display_->AskToClose(asked != 0 ? asked : window);
    return false;
  }));
  EXPECT_EQ(server.Wait(), 0);
}

// Qt's own options are parameters that are no switches: the server ignores them, and Qt, which
// sees only the program's name, never gets them. The window stays where its stored description
// puts it: FormShow has not run, since the minimized start does not show the window.
TEST_F(WindowCloseTest, QtOptionsAreIgnoredLikeEveryParameterThatIsNoSwitch) {
  const Display::Geometry kStored{467, 183, 251, 102};
  // One installation; each server has ended before the next starts.
  fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-platform", "bogus"},
        std::vector<std::string>{"-display", ":999"},
        std::vector<std::string>{"-qwindowtitle", "Hacked"},
        std::vector<std::string>{"-qwindowgeometry", "500x500+10+10"}}) {
    const std::string label = testing::PrintToString(args);
    e2e::ServerProcess server(installation, args, xvfb_.Display());
    const xcb_window_t window = server.Started() ? WaitForWindow(server, kTitle) : 0;
    ASSERT_NE(window, 0u) << label << server.Stderr();
    EXPECT_TRUE(e2e::WaitFor([&] { return display_->WindowGeometry(window) == kStored; })) << label;
    const Display::Geometry at_start = display_->WindowGeometry(window);
    EXPECT_EQ(at_start, kStored) << label << " at " << at_start.left << "," << at_start.top << " "
                                 << at_start.width << "x" << at_start.height;
    // The first restore shows the window, centred on the 1024 by 768 screen.
    display_->Restore(window);
    const Display::Geometry kCentred{386, 333, 251, 102};
    EXPECT_TRUE(e2e::WaitFor([&] { return display_->WindowGeometry(window) == kCentred; }))
        << label;
    display_->AskToClose(window);
    EXPECT_EQ(server.Wait(), 0) << label << server.Stderr();
  }
  // Registering needs no display at all, and an option for Qt does not stop it.
  std::filesystem::remove(installation.Folder() + "/registry.db");
  e2e::ServerProcess server(installation, {"/regserver", "-display", ":999"}, xvfb_.Display());
  ASSERT_TRUE(server.Started());
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
  EXPECT_EQ(registry::Store(installation.Folder() + "/registry.db").ReadDefault(kLocalServerKey),
            DORVA_PRO_DORVA);
}

// SIGTERM and SIGINT are the system's end of the session: the server ends as at a log-off, with
// exit code 0, its class object revoked and its socket removed. With a live object the closing
// question comes first, and No refuses the end.
TEST_F(WindowCloseTest, StopSignalsEndTheSessionAsALogOffDoes) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const std::string label = strsignal(signal_number);
    fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
    const std::string socket =
        remoting::LocalSocketPath(installation.Folder() + "/run", com::StringToGuid(kClassId));
    e2e::ServerProcess server(installation, {}, xvfb_.Display());
    ASSERT_TRUE(server.Started()) << label;
    ASSERT_NE(WaitForWindow(server, kTitle), 0u) << label << server.Stderr();
    ASSERT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(socket); })) << label;

    std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(installation.Settings());
    server.Signal(signal_number);
    const xcb_window_t question = WaitForWindow(server, kClosingQuestionCaption);
    ASSERT_NE(question, 0u) << label << server.Stderr();
    display_->AskToClose(question);  // No
    EXPECT_TRUE(e2e::WaitFor([&] { return display_->FindWindow(kClosingQuestionCaption) == 0; }));
    EXPECT_NE(object->AS_GetProviderNames().Type(), com::VT_EMPTY) << label;
    EXPECT_FALSE(server.Ended()) << label;

    // Without objects the signal ends the server at once. The object's thread ends just after
    // the release has returned, so a question that still comes meanwhile is answered No and the
    // signal sent again once it has gone. One signal at a time: a signal that comes after the
    // loop has ended finds the default action again.
    object.reset();
    server.Signal(signal_number);
    EXPECT_TRUE(e2e::WaitFor([&] {
      if (server.Ended()) return true;
      const xcb_window_t asked = display_->FindWindow(kClosingQuestionCaption);
      if (asked != 0) {
        display_->AskToClose(asked);
        if (!e2e::WaitFor([&] { return display_->FindWindow(kClosingQuestionCaption) == 0; })) {
          return false;
        }
        server.Signal(signal_number);
      }
      return false;
    })) << label;
    EXPECT_EQ(server.Wait(), 0) << label << server.Stderr();
    EXPECT_FALSE(std::filesystem::exists(socket)) << label;
  }
}

// A settings file that the start refuses fails before the application exists; the box is shown
// all the same, on the display, and the process ends with 1 once it is dismissed.
TEST_F(WindowCloseTest, StartFailureBeforeTheApplicationShowsTheBoxOnTheDisplay) {
  fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
  std::ofstream(installation.SettingsPath(), std::ios::app) << "[regional]\nDateSeparator = --\n";
  e2e::ServerProcess server(installation, {}, xvfb_.Display());
  ASSERT_TRUE(server.Started());
  const xcb_window_t box = WaitForWindow(server, kApplicationErrorCaption);
  ASSERT_NE(box, 0u) << server.Stderr();
  EXPECT_FALSE(server.Ended());
  display_->AskToClose(box);
  EXPECT_EQ(server.Wait(), 1) << server.Stderr();
}

}  // namespace
